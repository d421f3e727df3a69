// Example systems written as text files (examples/*.sys), read by the
// driver and the tests:
//
//   # a comment
//   title  Cusp of equilibria
//   state  x  0.5                 a state variable and its start value
//   param  a1 0.375 free          a parameter, its value, free or fixed
//   rhs    x = a1 + a2*x + x^3    the right-hand side of a state variable
//   set    points 40              a generator setting (step, maxstep,
//                                 points, rank, increment, direction)
//
// Right-hand sides are polynomials in the state variables and parameters
// (numbers, names, + - * ^ and parentheses).
#ifndef HOST_EXAMPLEFILE_H
#define HOST_EXAMPLEFILE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generator.h"
#include "polysystem.h"

namespace host {

struct ExampleSystem {
  std::string title;
  std::unique_ptr<PolySystem> system;
  std::vector<double> x, p;
  std::vector<int16_t> freeParams;
  std::map<std::string, std::string> settings;

  // The problem and generator settings the file describes.
  Problem MakeProblem(Derivatives derivatives) const;
  // Applies the file's "set" lines; false with *error on a bad one.
  bool Apply(GeneratorSettings *settings, std::string *error) const;
};

// Reads an example file; false with *error naming the line on failure.
bool ReadExampleFile(const std::string &path, ExampleSystem *out, std::string *error);
bool ParseExample(const std::string &text, ExampleSystem *out, std::string *error);

}  // namespace host

#endif
