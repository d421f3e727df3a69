// The cache key of a compiled system: a SHA-256 of everything its object is
// made of, so that an object in the cache is taken only for the very texts,
// orders, installation and compiler it was built from.
#ifndef HOST_RUN_COMPILEDKEY_H
#define HOST_RUN_COMPILEDKEY_H

#include <string>

#include "run/compiledcache.h"
#include "run/compiledinstall.h"
#include "run/compiledsystem.h"

namespace host {

// The key (64 hex digits) of the request's texts (MakeCompiledTexts without
// "#line" directives) with the installation's files (read by the memo
// while they keep their stamps) and the compiler's identity.
std::string CacheKey(const CompiledTexts &texts, const CompileRequest &request,
                     const Installation &in, StampMemo *memo);

}  // namespace host

#endif
