\name{velmo}
\alias{velmo}
\title{Minimize a Smooth Function by Conjugate Gradients}
\description{
  Minimizes (or, with \code{fnscale < 0}, maximizes) a smooth function of
  many variables, without constraints or within bounds on the variables
  (\code{lower}, \code{upper}). The compiled engine runs a nonlinear
  conjugate gradient method of guaranteed descent with an approximate Wolfe
  line search, optionally accelerated by a limited-memory quasi-Newton
  (L-BFGS) direction or by a limited-memory subspace scheme. The interface
  follows \code{\link{optim}}.
}
\usage{
velmo(par, fn, gr = NULL, ..., fg = NULL,
      method = c("auto", "cg", "lbfgs", "subspace"),
      control = list(), hessian = FALSE, lower = -Inf, upper = Inf)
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
    \code{fg} (and used by them for the Hessian too), on every setting. As
    with \code{\link{optim}}, a name that partially matches one of the
    arguments before \code{\dots} (\code{par}, \code{fn}, \code{gr}: for
    example \code{p} or \code{f}) or exactly matches one after it
    (\code{fg}, \code{method}, \code{control}, \code{hessian}, \code{lower},
    \code{upper}) is taken as
    that argument and cannot be passed through \code{\dots}; any other name
    reaches the functions as it is (\code{h}, \code{x}, \code{n},
    \code{data}, \code{ctrl}, \dots).}
  \item{fg}{optional function \code{fg(par, ...)} returning the value and
    the gradient together, given instead of \code{gr} (see Details).}
  \item{method}{which direction the engine uses; see Details.}
  \item{control}{a list of control settings, merged through
    \code{\link{velmo_control}}, which lists every key.}
  \item{hessian}{logical: add a numerically differentiated Hessian at the
    solution?}
  \item{lower, upper}{bounds on the variables, as in \code{\link{optim}}'s
    \code{"L-BFGS-B"} and \code{\link{nlminb}}: numeric vectors of length 1
    (recycled) or of the length of \code{par}; \code{-Inf} and \code{Inf}
    mean no bound. \code{lower == upper} fixes that variable. NA or NaN,
    another length or type, or \code{lower > upper} anywhere is an error
    that names the argument or the index (and the name of the variable). A
    \code{par} outside the box is moved onto its nearest bound, with a
    warning that names the variables moved. See \sQuote{Bounds} in
    Details.}
}
\details{
  \subsection{Bounds}{
    With a finite bound the engine's box-constrained solver runs: gradient
    projection steps (steepest descent projected onto the box, with a
    sufficient-decrease search along the projected path) find the variables
    held at their bounds, then the method chosen by \code{method} minimizes
    over the other variables, and the two alternate until the projected
    gradient passes \code{grad_tol}. Without a finite bound (only
    \code{-Inf} and \code{Inf}, or the defaults) the call is exactly the
    unconstrained one.

    \code{fn}, \code{gr} and \code{fg} are never called at a point outside
    the box (so \code{log(sigma)} with \code{lower = 0} or \code{sqrt(rate)}
    is safe), the numerical gradient and the Hessian included: a numerical
    gradient takes central differences where the step fits on both sides of
    a variable, else the second-order one-sided difference towards the
    side with room (forward at or near a lower bound, backward at or near
    an upper one), with the step shortened to half the room when the box is
    narrower; a fixed variable gets gradient 0 without any evaluation. The
    Hessian uses the same rule for its differences of the gradient, and its
    rows and columns of fixed variables are \code{NA}. Without \code{gr} or
    \code{fg}, a variable whose box is narrower than the step of the
    numerical gradient gets Hessian entries that are differences of
    differences of f over that width, at the precision of f only: they are
    returned with a warning naming the variables (give \code{gr} for an
    accurate Hessian there).

    The convergence test (code 0) is on the projected gradient,
    \eqn{\max_i |x_i - P(x_i - g_i)|}{max_i |x_i - P(x_i - g_i)|} with
    \eqn{P} the projection onto the box, in place of the gradient: it is
    \eqn{|g_i|} for a variable away from its bounds, and 0 for one held at
    a bound by a gradient that pushes it outward. \code{maxit} counts
    projection steps and engine iterations together, as \code{iterations}
    does. \code{reltol}'s confirmation and the precision stop (see
    Details) read the projected gradient in place of the gradient in their
    first test (small relative to f and x), and in their second (fallen to
    1e-3 of the start's) the largest gradient entry of the variables not
    held at a bound, at the point and at the start: the projected gradient
    is cut to the distance to a bound, so a start a little way inside the
    box would give a reference of that width. The precision stop's
    numerical gradient probes inside the box with the Hessian's rule.
  }
  \subsection{Methods}{
    \describe{
      \item{\code{"auto"}}{leaves \code{memory} and \code{LBFGS} as given.
        With velmo's defaults (memory 11, \code{LBFGS = TRUE}) that is the
        L-BFGS direction at every n; with \code{LBFGS = FALSE} it is the
        subspace scheme when there are more variables than \code{memory}.}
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
    A \code{control} entry that the user set and that contradicts
    \code{method} (for example \code{method = "cg"} with \code{memory = 5},
    or \code{"lbfgs"} with \code{LBFGS = FALSE}) is an error; entries left at
    their defaults give way (also in a list made by
    \code{\link{velmo_control}}, which records the keys it was given).
    Component \code{method} of the result names the mode that ran.
  }
  \subsection{Value and gradient together}{
    Many objectives share most of their work between the value and the
    gradient. \code{fg(par, ...)} may return either a number with the
    gradient as its \code{"gradient"} attribute (the shape that
    \code{\link{deriv}} produces) or a list with elements \code{value} and
    \code{gradient}. The engine usually asks for the gradient and then for the
    value at the same point; the last point of a call of \code{fg} and its
    results are kept, so that such a pair costs one call, and requests at
    that point are served from them. When \code{fn} is given as well,
    requests for the value alone at a new point use \code{fn}. \code{counts}
    reports what was really computed: every call of \code{fg} counts one
    function and one gradient evaluation and is one history row of kind
    \code{"fg"}.
  }
  \subsection{Numerical gradient}{
    When \code{gr} and \code{fg} are \code{NULL}, each gradient entry is a
    central difference of \code{fn} on the scaled variables
    \eqn{x = par / parscale}, with the step
    \eqn{h_j = \epsilon^{1/3} \max(|x_j|, 1)}{h_j = eps^(1/3) * max(|x_j|, 1)}
    (\eqn{\epsilon}{eps} the machine epsilon, so \eqn{h_j \approx 6\times
    10^{-6}}{h_j ~ 6e-6} for \eqn{|x_j| \le 1}), divided by the difference of
    the two points actually evaluated. Each gradient costs \eqn{2n}
    evaluations of \code{fn}, which are included in \code{counts["function"]}
    but are neither history rows (the gradient is one row of kind
    \code{"g"}) nor candidates for the best point; the monitor and the trace
    do not see them. At the start, f is computed once, before the
    differences, and serves the engine's first value request.
  }
  \subsection{Scaling}{
    As in \code{optim}, the engine works on \code{fn(par) / fnscale} as a
    function of \code{par / parscale}; \code{fnscale = -1} maximizes. The
    gradient tolerance \code{grad_tol} applies to the scaled problem. The
    value, point, history and Hessian are reported on the user's scale.
  }
  \subsection{Values that are not finite}{
    The starting point must have a finite value and a finite gradient: an
    \code{NA}, \code{NaN} or \eqn{\pm}{+-}\code{Inf} value there, or a
    gradient entry that is not finite, stops \code{velmo} with an error
    that says what was returned (as \code{optim} does), as soon as it is
    seen: nothing else is evaluated (with a numerical gradient, f at the
    start is computed before any difference). Away from the start, \code{NA} or
    \code{NaN} means \dQuote{outside the domain}: the engine sees
    \code{+Inf} (the history keeps what \code{fn} returned) and, like for
    \code{Inf}, shortens the step and tries again, up to \code{ntries}
    times per step; a run can still end with code 11 when no shorter step
    helps, and it does end with code 11 when the gradient test is met at a
    point where \code{fn} is not finite (a gradient of zero outside the
    domain): that is no answer, and the best point seen is returned. A value of \code{-Inf} ends the run with code 22 (unbounded
    below), returning that point and \code{value = -Inf}; so does one seen
    by a difference of a numerical gradient, at the point of that difference.
  }
  \subsection{The best point}{
    The lowest finite value computed during the run and its point are kept
    (the differences of a numerical gradient are not candidates). When the
    run ends with a failing code at a point whose value is not finite or is
    worse than that best value, \code{velmo} returns the best point and its
    value instead, and \code{message} ends with
    \dQuote{the best point seen was returned}. A converged run returns the
    point that passed its test, whose value may lie above the lowest value
    seen at the rounding level of f (the line search accepts such a rise). \code{value} is \code{NA}
    only when no finite value was seen at all (an interrupt before the
    first value).
  }
  \subsection{Interrupts and early stops}{
    When the run is interrupted (Ctrl-C, or an \code{"interrupt"}
    condition), \code{velmo} returns the best point with
    \code{convergence = 20}, message \code{"interrupted by the user"} and a
    warning. A \code{monitor} function in \code{control} is called as
    \code{monitor(par, value)} after each value of the objective computed
    (with the names of \code{par}, on the user's scale); returning
    \code{TRUE} ends the run at the best point with \code{convergence = 21}
    and message \code{"stopped by the monitor"}, \code{FALSE} goes on, and
    anything else is an error. An R error in \code{fn}, \code{gr},
    \code{fg} or the monitor is not caught: it ends the call as an error,
    whose call is \code{fn(par)}, \code{gr(par)} or \code{fg(par)}
    (\code{fn(par, ...)} and so on when \code{...} is given), as with
    \code{optim}.
  }
  \subsection{Checks}{
    A result of \code{fn} that is not a single number (an integer, double
    or logical \code{NA}; attributes are ignored), or of \code{gr} that is
    not a numeric vector of the length of \code{par}, stops the run with a
    message naming the function and what it returned. Results are read as
    data and never evaluated: a function that returns a call or an
    expression is an error.
  }
  \subsection{Cost}{
    Every setting runs the same way: the compiled routine calls the user's
    functions and applies the scaling, the numerical gradient, the
    \code{fg} cache, the checks, the monitor and the trace, and it keeps the
    counts, the best point and the history (each row timed). On the
    development machine this costs a few tenths of a microsecond per
    evaluation beyond the calls of the user's functions, and a fixed cost
    per call of \code{velmo} of some tens of microseconds
    (\file{bench/overhead.R} and its results in the sources).
  }
  \subsection{velmo's defaults and the engine's}{
    \code{velmo()} with no \code{method} and no \code{control} differs
    from the engine's own defaults (which the compiled routine keeps) in
    three keys, and adds a stop of its own; chosen on the benchmark in the package sources
    (\file{bench/defaults.R}, figures in \file{bench/RESULTS-defaults.md}),
    each kept only because it won on both halves of the benchmark's
    problems:
    \describe{
      \item{\code{LBFGS = TRUE}}{(engine: \code{FALSE}) so that
        \code{"auto"} runs L-BFGS at every n instead of the subspace scheme
        above 11 variables: as robust, and fewer gradient evaluations on the
        commonly solved problems of both halves (3,176 against 3,261 and
        4,093 against 18,812).}
      \item{\code{maxit = 50000}}{(engine: the largest integer) so that no
        run is without end: no solved problem of the benchmark needs more
        than 1,652 iterations, and an objective with kinks that made
        millions of calls under the engine's limit now stops with code 2.
        Raise it for a problem that needs more.}
      \item{\code{reltol = 1e-10}}{(the engine's \code{feps}: 0, off) a
        test on the change of f, which stands only where the precision
        stop's two tests (below) hold at the new point, so that a run ends
        soon after f has settled at the answer instead of going on to
        \code{grad_tol}: the same problems solved on both halves, each with
        code 0, and about half the gradient evaluations (2,461 against
        4,987 on one half, 4,579 against 7,942 on the other). Unconfirmed,
        the same test ended Meyer's problem at f = 112,123 (its minimum is
        87.95) with code 0; confirmed, it goes on to the minimum. 1e-8
        saves a little more but stopped Powell's badly scaled problem at 80
        \% of the benchmark's bound on f.}
    }
    The gradient test is the engine's: absolute (\code{StopRule = TRUE},
    \code{grad_tol = 1e-8}). The test relative to \code{1 + |f|}
    (\code{StopRule = FALSE}) was rejected because it declares the start
    converged when |f| is large there.

    What velmo() adds to the engine's stop is the precision stop
    (\code{precision_tol}, see \code{\link{velmo_control}}; the engine
    has no such test). When the line search gives up (codes 4, 6 and 7, or
    code 9: f could not be lowered further) at a point \eqn{x} where
    \deqn{\max_i |g_i| \max(1, |x_i|) \le \code{precision\_tol} \cdot \max(1, |f|)}{max_i |g_i| max(1, |x_i|) <= precision_tol * max(1, |f|)}
    (on the scaled problem: \code{parscale} and \code{fnscale} take the
    place of the 1s) and the largest gradient entry has fallen to at most
    1e-3 times its value at the start, the run has found an answer to the
    precision f allows, and velmo() reports \code{convergence = 0} with
    \code{stopped_by = "precision"}. This happens when |f| is large at the
    answer (a log-likelihood over many observations: the rounding of the
    gradient keeps it above \code{grad_tol}) or the problem is badly
    scaled. The point, value and counts are those of the engine's run; to
    check, velmo() evaluates the gradient once more at the returned point
    and at the start (like the Hessian's, these evaluations are not
    counted; an error in them leaves the engine's code). A gradient that
    does not match \code{fn} makes the line search give up where the
    gradient is not small or has not fallen, so such a run keeps its
    failure code. On the benchmark the stop turned the codes 4 and 9 of
    Meyer's problem, Powell's badly scaled problem and a Poisson regression
    at f = -2.1e9 into 0, and no run that gave up short of the answer (with
    the correct gradient or with three kinds of wrong one) into 0;
    \code{precision_tol = 0} turns it off.
  }
  \subsection{Convergence codes}{
    \code{convergence} is 0 when a convergence test ended the run, and
    \code{stopped_by} names the test: \code{"grad_tol"} (the largest
    absolute gradient entry met the gradient tolerance, see
    \code{\link{velmo_control}}), \code{"reltol"} (the relative change
    of f fell below \code{reltol} where the gradient is small relative to f
    and x and far below its start value) or \code{"precision"}
    (the line search gave up at a point that is an answer to the precision
    f allows, see above). Other codes:
    \tabular{rll}{
      2 \tab \code{"maxit"} \tab \code{maxit} iterations were reached\cr
      3 \tab \code{"ntries"} \tab the slope stayed negative through \code{ntries} expansion steps of the line search\cr
      4 \tab \code{"nline"} \tab the line search used up \code{nline} iterations\cr
      5 \tab \code{"descent"} \tab the search direction was not a descent direction\cr
      6 \tab \code{"neps"} \tab the tolerated rise of f in the line search was enlarged \code{neps} times\cr
      7 \tab \code{"bracket"} \tab the line search could not split its bracket further\cr
      8 \tab \code{"debug"} \tab f rose in an iteration (with \code{debug = TRUE})\cr
      9 \tab \code{"nslow"} \tab no progress in more than \code{nslow} + 2n iterations\cr
      10 \tab \code{"memory"} \tab out of memory\cr
      11 \tab \code{"not_finite"} \tab a value or slope that is not finite could not be avoided by shortening the step\cr
      12 \tab \code{"memory"} \tab \code{memory} is 1, 2 or negative (\code{velmo_control} refuses it)\cr
      13 \tab \code{"bounds"} \tab the bounds admit no point (velmo refuses such bounds before the run)\cr
      20 \tab \code{"interrupt"} \tab interrupted by the user\cr
      21 \tab \code{"monitor"} \tab the monitor returned \code{TRUE}\cr
      22 \tab \code{"unbounded"} \tab the objective returned \code{-Inf} (\code{+Inf} when maximizing)
    }
    Codes 4, 6 and 7 mean that the line search could not make progress. In
    practice this usually means one of two things: the point is already as
    good as the precision of f allows, but the precision stop's test did
    not hold (scale f with \code{fnscale}, or x with \code{parscale}), or the
    gradient does not match \code{fn}
    (check \code{gr} against a numerical gradient). Code 5 usually means the
    latter. \code{message} says the same in words.
  }
}
\value{
  An object of class \code{"velmo"}: a list with
  \item{par}{the point found (named like the starting point): the engine's
    last point, or the best point seen when that was better (see Details).}
  \item{value}{\code{fn} at \code{par}; \code{NA} only when no finite value
    was seen.}
  \item{counts}{integer vector with names \code{"function"} and
    \code{"gradient"}: the evaluations really computed.}
  \item{convergence}{the code (see Details); 0 means a convergence test
    ended the run.}
  \item{stopped_by}{a short name of the test or event that ended the run:
    \code{"grad_tol"}, \code{"reltol"} or \code{"precision"} with code 0, otherwise as in the
    table of codes.}
  \item{message}{velmo's text for the code.}
  \item{iterations}{the number of iterations of the engine (\code{NA}
    after an interrupt).}
  \item{method}{the mode that ran: \code{"cg"}, \code{"lbfgs"} or
    \code{"subspace"} (\code{"none"} for an empty \code{par}).}
  \item{history}{when \code{control$history} is \code{TRUE} (the default),
    a data frame with one row per call of the user's functions (not the
    differences of a numerical gradient): \code{call} (the number of the
    call), \code{computed} (\code{"f"}, \code{"g"} or \code{"fg"}),
    \code{f} (the value as returned, where computed, else \code{NA}),
    \code{grad_max} (the largest absolute gradient entry where computed),
    \code{fn_count} and \code{gr_count} (the counts after the row, as in
    \code{counts}) and \code{elapsed} (seconds since the start of the run).
    A run with more calls than \code{control$history_max} keeps that many
    rows at most, thinned evenly, the last call always kept.}
  \item{hessian}{when \code{hessian = TRUE}: the symmetrized Hessian of
    \code{fn} at \code{par}, from central differences of the gradient with
    step \eqn{\epsilon^{1/3} \max(|x_j|, 1)}{eps^(1/3) * max(|x_j|, 1)} on the
    scaled variables (\eqn{10^{-4} \max(|x_j|, 1)}{1e-4 * max(|x_j|, 1)}
    when the gradient is itself numerical). These evaluations are not part of
    \code{counts}. With bounds, one-sided differences at and near a bound
    keep every probe in the box, and the rows and columns of fixed
    variables are \code{NA} (see \sQuote{Bounds}).}
  \item{projected_gradient}{with a finite bound only: the max-abs
    projected gradient at \code{par},
    \eqn{\max_i |x_i - P(x_i - s g_i)|}{max_i |x_i - P(x_i - s g_i)|}, on
    the user's scale of \code{par} and \code{fn} (no \code{parscale}, no
    size of \code{fnscale}): \eqn{g} the gradient of \code{fn} as
    \code{gr} (or the numerical gradient) gives it, \eqn{s} the sign of
    \code{fnscale}, \eqn{P} the projection onto the box. Small means a
    first-order (KKT) point of the bounded problem. \code{NA} when the run
    did not end at a point whose gradient the engine holds (an interrupt,
    the monitor, codes 10 to 13, or the best point seen returned in place
    of the engine's).}
  \item{active}{with a finite bound only: a character vector named like
    \code{par}, per variable \code{"lower"} or \code{"upper"} when it is at
    that bound, \code{"fixed"} when \code{lower == upper}, else
    \code{""}.}
  \code{print}, \code{summary} and \code{plot} methods are described in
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

## Bounds: a normal sample's mean and standard deviation, sigma >= 1e-8;
## log(sigma) is never evaluated at sigma <= 0
z <- c(4.9, 5.3, 5.1, 4.8, 5.2)
nll <- function(p) length(z) * log(p[2]) + sum((z - p[1])^2) / (2 * p[2]^2)
velmo(c(mu = 0, sigma = 1), nll, lower = c(-Inf, 1e-8))
## nonnegative least squares
A <- cbind(1, c(1, 2, 3, 4), c(4, 1, 2, 1))
b <- c(1, 3, 4, 7)
nnls <- velmo(c(1, 1, 1), function(x) sum((A \%*\% x - b)^2),
              function(x) drop(2 * crossprod(A, A \%*\% x - b)), lower = 0)
nnls$par
nnls$active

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
