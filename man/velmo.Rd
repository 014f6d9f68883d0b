\name{velmo}
\alias{velmo}
\title{Minimize a Smooth Function by Conjugate Gradients}
\description{
  Minimizes (or, with \code{fnscale < 0}, maximizes) a smooth function of
  many variables without constraints. The compiled engine runs a nonlinear
  conjugate gradient method of guaranteed descent with an approximate Wolfe
  line search, optionally accelerated by a limited-memory quasi-Newton
  (L-BFGS) direction or by a limited-memory subspace scheme. The interface
  follows \code{\link{optim}}.
}
\usage{
velmo(par, fn, gr = NULL, ..., fg = NULL,
      method = c("auto", "cg", "lbfgs", "subspace"),
      control = list(), hessian = FALSE)
}
\arguments{
  \item{par}{numeric vector: the starting point. It must be finite. Its
    names are kept on the point passed to \code{fn}, \code{gr} and
    \code{fg} and on the result. A vector of length 0 returns at once.}
  \item{fn}{function \code{fn(par, ...)} returning the objective, a single
    number. It may be omitted when \code{fg} is given.}
  \item{gr}{function \code{gr(par, ...)} returning the gradient, a numeric
    vector of the length of \code{par}; or \code{NULL} for central
    differences of \code{fn} (see Details).}
  \item{\dots}{further arguments passed to \code{fn}, \code{gr} and
    \code{fg}.}
  \item{fg}{optional function \code{fg(par, ...)} returning the value and
    the gradient together, given instead of \code{gr} (see Details).}
  \item{method}{which direction the engine uses; see Details.}
  \item{control}{a list of control settings, merged through
    \code{\link{velmo_control}}, which lists every key.}
  \item{hessian}{logical: add a numerically differentiated Hessian at the
    solution?}
}
\details{
  \subsection{Methods}{
    \describe{
      \item{\code{"auto"}}{leaves \code{memory} and \code{LBFGS} as given
        (defaults: memory 11, LBFGS off): the subspace scheme when there are
        more variables than \code{memory}, L-BFGS otherwise.}
      \item{\code{"cg"}}{the plain conjugate gradient method
        (\code{memory = 0}). It stores only four vectors and suits very large
        problems and cheap objectives.}
      \item{\code{"lbfgs"}}{the L-BFGS direction with \code{memory} pairs
        (\code{LBFGS = TRUE}).}
      \item{\code{"subspace"}}{the limited-memory subspace scheme
        (\code{LBFGS = FALSE}). With no more variables than \code{memory}
        the subspace would be the whole space, and the engine runs its
        quasi-Newton (L-BFGS) iteration over all of it; the result's
        \code{method} is then \code{"lbfgs"}.}
    }
    A \code{control} entry that contradicts \code{method} (for example
    \code{method = "cg"} with \code{memory = 5}, or \code{"lbfgs"} with
    \code{LBFGS = FALSE}) is an error. Component \code{method} of the result
    names the mode that ran.
  }
  \subsection{Value and gradient together}{
    Many objectives share most of their work between the value and the
    gradient. \code{fg(par, ...)} may return either a number with the
    gradient as its \code{"gradient"} attribute (the shape that
    \code{\link{deriv}} produces) or a list with elements \code{value} and
    \code{gradient}. The engine usually asks for the gradient and then for the
    value at the same point; the last point and its results are kept, so that
    such a pair costs one call of \code{fg}. When \code{fn} is given as well,
    requests for the value alone at a new point use \code{fn}. \code{counts}
    reports what was really computed: every call of \code{fg} counts one
    function and one gradient evaluation.
  }
  \subsection{Numerical gradient}{
    When \code{gr} and \code{fg} are \code{NULL}, each gradient entry is a
    central difference of \code{fn} on the scaled variables
    \eqn{x = par / parscale}, with the step
    \eqn{h_j = \epsilon^{1/3} \max(|x_j|, 1)}{h_j = eps^(1/3) * max(|x_j|, 1)}
    (\eqn{\epsilon}{eps} the machine epsilon, so \eqn{h_j \approx 6\times
    10^{-6}}{h_j ~ 6e-6} for \eqn{|x_j| \le 1}), divided by the difference of
    the two points actually evaluated. Each gradient costs \eqn{2n}
    evaluations of \code{fn}, which are included in \code{counts["function"]}.
  }
  \subsection{Scaling}{
    As in \code{optim}, the engine works on \code{fn(par) / fnscale} as a
    function of \code{par / parscale}; \code{fnscale = -1} maximizes. The
    gradient tolerance \code{grad_tol} applies to the scaled problem. The
    value, point, history and Hessian are reported on the user's scale.
  }
  \subsection{Interrupts and early stops}{
    The best point evaluated so far (the one with the lowest finite value)
    is tracked during the run. When the run
    is interrupted (Ctrl-C, or an \code{"interrupt"} condition), \code{velmo}
    returns that point with \code{convergence = 20}, message
    \code{"interrupted by the user"} and a warning. A \code{monitor} function
    in \code{control} is called as \code{monitor(par, value)} after each
    evaluation of the objective that the engine requests; returning
    \code{TRUE} ends the run the same way with \code{convergence = 21} and
    message \code{"stopped by the monitor"}, without a warning. An R error in
    \code{fn}, \code{gr}, \code{fg} or the monitor is not caught: it ends the
    call as an error.
  }
  \subsection{Checks}{
    A result of \code{fn} that is not a single number, or of \code{gr} that
    is not a numeric vector of the length of \code{par}, stops the run with a
    message naming the function and what it returned. A value of
    \code{NA}, \code{NaN} or \code{Inf} is not an error: the engine then
    shortens the step and tries again.
  }
  \subsection{Cost}{
    With \code{fn} and \code{gr} and none of \code{fg}, \code{fnscale},
    \code{parscale}, \code{trace} or \code{monitor}, the compiled routine
    calls \code{fn} and \code{gr} itself and keeps the history, the counts
    and the best point in compiled code; each row of the history is then
    timed. Every other setting runs the evaluations through R functions that
    apply the scaling, compute numerical gradients, serve \code{fg}, call
    the monitor and print the trace; they read the clock about every
    millisecond and interpolate the times of the rows in between, so that
    reading it does not slow cheap objectives down. On the development
    machine the first way costs about 0.1 ms per call of \code{velmo} and
    well under a microsecond per evaluation beyond the calls of \code{fn}
    and \code{gr} (\file{bench/overhead.R} in the sources).
  }
  \subsection{Convergence codes}{
    \tabular{rl}{
      0 \tab the gradient tolerance was met\cr
      1 \tab the predicted decrease fell below \code{feps} times |f|\cr
      2 \tab \code{maxit} iterations were exceeded\cr
      3 \tab the slope stayed negative during the expansion of the line search\cr
      4 \tab the line search used up \code{nline} iterations\cr
      5 \tab the search direction was not a descent direction\cr
      6 \tab the tolerated rise of f was enlarged more than \code{neps} times\cr
      7 \tab the line search bisection could not split its bracket\cr
      8 \tab \code{debug} is on and f rose\cr
      9 \tab no progress in more than \code{nslow} + 2n iterations\cr
      10 \tab out of memory\cr
      11 \tab a value or slope that no step reduction could repair\cr
      12 \tab \code{memory} is 1, 2 or negative\cr
      20 \tab interrupted by the user (R layer)\cr
      21 \tab stopped by the monitor (R layer)
    }
    \code{message} holds the engine's text for its code.
  }
}
\value{
  An object of class \code{"velmo"}: a list with
  \item{par}{the point found (named like the starting point).}
  \item{value}{\code{fn} at \code{par}; \code{NA} when the engine stopped
    before it had one (codes 10 to 12).}
  \item{counts}{integer vector with names \code{"function"} and
    \code{"gradient"}: the evaluations really computed.}
  \item{convergence}{the status code (see Details); 0 means the gradient
    tolerance was met.}
  \item{message}{a short text for the status code.}
  \item{method}{the mode that ran: \code{"cg"}, \code{"lbfgs"} or
    \code{"subspace"} (\code{"none"} for an empty \code{par}).}
  \item{history}{when \code{control$history} is \code{TRUE} (the default),
    a data frame with one row per call from the engine: \code{call} (its
    number), \code{computed} (\code{"f"}, \code{"g"}, \code{"fg"} or
    \code{"cached"}), \code{f} (the value where computed, else \code{NA}),
    \code{grad_max} (the largest absolute gradient entry where computed) and
    \code{elapsed} (seconds since the start of the run; see Cost).}
  \item{hessian}{when \code{hessian = TRUE}: the symmetrized Hessian of
    \code{fn} at \code{par}, from central differences of the gradient with
    step \eqn{\epsilon^{1/3} \max(|x_j|, 1)}{eps^(1/3) * max(|x_j|, 1)} on the
    scaled variables (\eqn{10^{-4} \max(|x_j|, 1)}{1e-4 * max(|x_j|, 1)}
    when the gradient is itself numerical). These evaluations are not part of
    \code{counts}.}
  \code{print} and \code{plot} methods are described in
  \code{\link{print.velmo}}.
}
\seealso{
  \code{\link{velmo_control}} for the control keys,
  \code{\link{plot.velmo}}, \code{\link{optim}}.
}
\examples{
## Rosenbrock's banana function
fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
                     200 * (x[2] - x[1]^2))
velmo(c(x = -1.2, y = 1), fr, grr)
velmo(c(-1.2, 1), fr)                       # numerical gradient
velmo(c(-1.2, 1), fr, grr, method = "cg")$counts

## Logistic regression by maximum likelihood: value and gradient together
set.seed(1)
X <- cbind(1, matrix(rnorm(400), 200, 2))
y <- rbinom(200, 1, plogis(X \%*\% c(-0.5, 1, 2)))
negloglik <- function(beta, X, y) {
    eta <- drop(X \%*\% beta)
    value <- sum(log1p(exp(eta)) - y * eta)
    structure(value, gradient = drop(crossprod(X, plogis(eta) - y)))
}
fit <- velmo(c(b0 = 0, b1 = 0, b2 = 0), fg = negloglik, X = X, y = y,
             hessian = TRUE)
fit$par
sqrt(diag(solve(fit$hessian)))              # standard errors

## Maximization: the same likelihood with fnscale = -1
loglik <- function(beta) -negloglik(beta, X, y)[1]
velmo(c(0, 0, 0), loglik, control = list(fnscale = -1))$value

## 10,000 variables: the extended Rosenbrock function
ext_fr <- function(x) {
    i <- seq(1, length(x), by = 2)
    sum(100 * (x[i + 1] - x[i]^2)^2 + (1 - x[i])^2)
}
ext_gr <- function(x) {
    i <- seq(1, length(x), by = 2)
    t <- x[i + 1] - x[i]^2
    g <- numeric(length(x))
    g[i] <- -400 * x[i] * t - 2 * (1 - x[i])
    g[i + 1] <- 200 * t
    g
}
res <- velmo(rep(c(-1.2, 1), 5000), ext_fr, ext_gr)
res
plot(res)
}
\keyword{optimize}
