// The point variables that the adapters of one call of the routine define,
// remembered so that the routine removes them (and nothing else) when the
// call ends, however it ends.
#ifndef RVELMO2_POINT_VARIABLES_H
#define RVELMO2_POINT_VARIABLES_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <vector>

namespace VELMO {

class PointVariables {
public:
    PointVariables() = default;
    PointVariables(const PointVariables&) = delete;
    PointVariables& operator=(const PointVariables&) = delete;

    // `symbol` was unbound in `env` and has just been defined there.
    // (Symbols are never collected; the environment must not be collected
    // before RemoveAll().)
    void Add(SEXP env, SEXP symbol);

    // Removes every variable added, without raising an R error and without
    // allocating R memory: a variable in an environment that no longer
    // allows removal (locked meanwhile, or R's base environment) stays.
    void RemoveAll() noexcept;

private:
    struct Variable {
        SEXP env;
        SEXP symbol;
    };
    std::vector<Variable> variables;
};

}  // namespace VELMO

#endif
