// The cache key of a compiled system.
#include "run/compiledkey.h"

#include "run/compiledtexts.h"
#include "run/sha256.h"

namespace host {
namespace {

// Changes whenever what a build writes changes, so that older objects in
// the cache are never taken for new ones.
constexpr char kFormatVersion[] = "morvald compiled system 1";

// Adds a piece to the key, its length first so no two lists of pieces give
// the same bytes.
void AddPiece(Sha256 *hash, const std::string &piece) {
  hash->Add(std::to_string(piece.size()) + ":");
  hash->Add(piece);
}

// A file of the installation by its digest (by the memo while the file
// keeps its stamp).
void AddFile(Sha256 *hash, const std::string &path, StampMemo *memo) {
  const std::string digest = FileDigest(memo, path);
  AddPiece(hash, digest.empty() ? "missing " + path : "sha256 " + digest);
}

}  // namespace

std::string CacheKey(const CompiledTexts &texts, const CompileRequest &request,
                     const Installation &in, StampMemo *memo) {
  Sha256 hash;
  AddPiece(&hash, kFormatVersion);
  AddPiece(&hash, texts.source);
  for (size_t k = 0; k < texts.bodies.size(); ++k) {
    const CompiledFunction &f = request.functions[k];
    AddPiece(&hash, f.name + "(" + ParameterList(f) + ") " + VariableList(f) + " / " +
                        std::to_string(f.components.size()) + " / " + std::to_string(f.jacobianColumns));
    AddPiece(&hash, texts.bodies[k]);
  }
  AddPiece(&hash, "orders " + std::to_string(request.orders));
  AddPiece(&hash, in.command);
  AddPiece(&hash, in.headerText);
  AddPiece(&hash, in.extDiff);
  AddPiece(&hash, in.extDiffBatch);
  for (const std::string *file : {&in.script, &in.header, &in.runtime, &in.derivgen})
    AddFile(&hash, *file, memo);
  AddPiece(&hash, "cc " + CompilerIdentity());
  return hash.HexDigest();
}

}  // namespace host
