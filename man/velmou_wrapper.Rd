\name{velmou_wrapper}
\alias{velmou_wrapper}
\title{The Compiled Minimization Routine}
\description{
  \code{velmou_wrapper} is the registered \code{.Call} routine through which
  \code{\link{velmo}} runs the engine. It can be called directly, as
  \code{.Call(Rvelmo2:::velmou_wrapper, objective_list, gradient_list,
  start_point, control_list)}; \code{velmo} is the supported interface.
}
\details{
  The four arguments:
  \describe{
    \item{\code{objective_list}, \code{gradient_list}}{lists with elements
      \code{"function.name"} (a string) and \code{"env"} (an environment)
      naming the objective and the gradient function.}
    \item{\code{start_point}}{a double vector of at most
      \code{.Machine$integer.max} elements: the starting point.}
    \item{\code{control_list}}{a named list holding the 36 control keys of
      the engine (see the README), and optionally the elements that
      \code{velmo} adds.}
  }

  \strong{\code{"function.name"} is R code}, evaluated in \code{env}: the
  routine places it in front of the parenthesis of the call text
  \code{<function.name>(x_<digits>)}, which is parsed and evaluated there.
  That is what lets a name such as \code{"obj$fn"} work; it also means that
  the name must never be built from untrusted text. An empty name, and a
  call text that does not parse completely into a single expression (two
  expressions, or text left over after the call), are refused with the error
  \code{"Could not parse expression: "} followed by the call text.
  \code{velmo} itself always passes fixed names.

  While the run lasts, each function's point is bound to a variable
  \code{x_<digits>} in its environment (the first name not bound there).
  The routine removes the variables it created, and only those, when the
  call ends, whether it returns, an R error or an interrupt leaves the
  user's function, or the routine raises an error of its own.
}
\value{
  An unnamed list of six elements: the final point, the value there, the
  numbers of value and gradient evaluations, the status message and the
  status code.
}
\seealso{\code{\link{velmo}}}
\keyword{internal}
