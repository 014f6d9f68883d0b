// PointVariables: removal of the point variables of one call.
#include "point_variables.h"

namespace VELMO {

void PointVariables::Add(SEXP env, SEXP symbol) { variables.push_back(Variable{env, symbol}); }

void PointVariables::RemoveAll() noexcept {
    for (const Variable& variable : variables) {
        SEXP env = variable.env;
        // The cases in which R_removeVarFromFrame raises an error.
        if (!Rf_isEnvironment(env) || env == R_BaseEnv || env == R_BaseNamespace || env == R_EmptyEnv ||
            R_EnvironmentIsLocked(env)) {
            continue;
        }
        R_removeVarFromFrame(variable.symbol, env);
    }
    variables.clear();
}

}  // namespace VELMO
