\name{velmo_control}
\alias{velmo_control}
\title{Control Settings of velmo}
\description{
  Builds the complete, validated control list of \code{\link{velmo}}: every
  engine key at velmo's default unless given, plus the keys handled in R.
  velmo's defaults are the engine's except \code{LBFGS} (\code{TRUE}) and
  \code{maxit} (50000); \code{\link{velmo}} says why.
  \code{velmo()} merges its \code{control} argument through this function,
  so the same checks apply there.
}
\usage{
velmo_control(...)
}
\arguments{
  \item{\dots}{settings as \code{key = value}; the keys are listed below.}
}
\details{
  Every key is checked: an unknown key is an error that suggests the closest
  valid one, and a key of \code{\link{optim}} or \code{\link{nlminb}}
  (\code{pgtol}, \code{factr}, \code{lmm}, \code{ndeps}, \code{iter.max},
  \code{rel.tol}, \dots) is an error that names velmo's counterpart
  (\code{grad_tol}, \code{reltol}, \code{memory}, \code{maxit}) or says
  there is none; a value of the wrong type or length, \code{NA}, or a value
  outside what the engine accepts (for example \code{memory} 1, 2 or
  negative, \code{maxit} below 0, a tolerance that is not positive) is an
  error naming the key. Whole numbers are stored as integers and switches as
  logicals (0 and 1 are accepted for switches).

  The list records the names of the keys given to \code{velmo_control} in
  its attribute \code{"given"}: when it is passed as \code{control} to
  \code{\link{velmo}}, only those keys (and any entry changed afterwards)
  count as set by the user, so that the defaults of the others do not
  contradict \code{method}.

  \subsection{Keys handled in R}{
    \describe{
      \item{\code{grad_tol}}{1e-8. Gradient tolerance: the run stops with
        code 0 once the largest absolute gradient entry (of the scaled
        problem) is at most \code{max(grad_tol, StopFac * |g0|)} with
        \code{StopRule = TRUE}, or at most \code{grad_tol * (1 + |f|)} with
        \code{StopRule = FALSE}.}
      \item{\code{reltol}}{1e-10 (the engine's \code{feps} is off by
        default; 0 turns the test off). Relative change-of-f test: a positive
        value ends the run with code 0 (\code{stopped_by = "reltol"}) once
        the decrease of f predicted for the next iteration is below
        \code{reltol * |f|}, and only where the two tests of the precision
        stop hold there as well (see \code{precision_tol}): a slow stretch
        far from the minimum (Meyer's problem at f = 112,123, 1,300 times
        its minimum, with \code{reltol = 1e-10}) meets the change test but
        not these. With \code{precision_tol = 0} the change test stands
        alone.}
      \item{\code{precision_tol}}{1e-4. The precision stop of
        \code{\link{velmo}}: a run that the line search ends (codes 4, 6,
        7, 9) where \code{max_i |g_i| max(1, |x_i|) <= precision_tol *
        max(1, |f|)} and the largest gradient entry has fallen to 1e-3 times
        its start value is reported with code 0 (\code{stopped_by =
        "precision"}); with \code{reltol > 0} the same two tests confirm
        the change test. 0 turns both off. On the benchmark the runs that
        gave up at the answer had at most 1.9e-5 (Meyer's problem), the runs
        that gave up short of it at least 4.3e-4 where the gradient had
        fallen.}
      \item{\code{trace}}{0. 0 is silent; 1 (or \code{TRUE}) prints a line
        every \code{REPORT} function evaluations with the evaluation count,
        f and the largest absolute gradient entry at that same point
        (\code{.} when no gradient was computed there); 2 prints a line at
        every evaluation. A first line names the method and a last line the
        code, f and the counts.}
      \item{\code{REPORT}}{10. Evaluations between trace lines at
        \code{trace = 1}.}
      \item{\code{fnscale}}{1. The engine minimizes \code{fn / fnscale};
        a negative value maximizes.}
      \item{\code{parscale}}{1. Positive scale of the variables, of length 1
        or \code{length(par)}: the engine works on \code{par / parscale}.}
      \item{\code{history}}{\code{TRUE}. Record the history of the run (see
        \code{\link{velmo}}).}
      \item{\code{history_max}}{10000. At least 2. The history keeps every
        call up to \code{history_max} rows; longer runs are thinned evenly,
        the last call always kept (when the rows are full, every other row
        is dropped and from then on only every second call is recorded,
        then every fourth, and so on). Its memory is bounded by
        \code{history_max} rows.}
      \item{\code{monitor}}{\code{NULL}. A function \code{monitor(par,
        value)} called after each value of the objective computed;
        returning \code{TRUE} ends the run with code 21, \code{FALSE} goes
        on, anything else is an error. A function that cannot be called
        with two arguments (fewer than two formals and no \code{\dots}) is
        refused when the control list is checked.}
    }
  }
  \subsection{Engine keys: modes and stopping}{
    \describe{
      \item{\code{LBFGS}}{\code{TRUE} (the engine's default is
        \code{FALSE}; see \code{\link{velmo}}). Use the L-BFGS direction
        whenever memory is in use.}
      \item{\code{memory}}{11. Number of stored vector pairs; 0 selects the
        plain conjugate gradient method; otherwise at least 3. The subspace
        scheme runs when \code{LBFGS} is off and there are more variables
        than \code{memory}.}
      \item{\code{maxit}}{50000 (the engine's default is
        \code{.Machine$integer.max}; see \code{\link{velmo}}). Iteration
        limit (code 2).}
      \item{\code{StopRule}}{\code{TRUE}. Which gradient test stops the run;
        see \code{grad_tol}.}
      \item{\code{StopFac}}{0. Factor of the starting gradient in the
        stopping test with \code{StopRule = TRUE}.}
      \item{\code{nslow}}{1000. Code 9 after more than \code{nslow} + 2n
        iterations without a better f or gradient.}
      \item{\code{debug}}{\code{FALSE}. Check that f does not rise in an
        iteration (code 8).}
      \item{\code{debugtol}}{1e-10. Tolerance of that check, relative to
        the running average of |f|.}
    }
  }
  \subsection{Engine keys: line search}{
    \describe{
      \item{\code{AWolfe}}{\code{FALSE}. Start with the approximate Wolfe
        conditions.}
      \item{\code{AWolfeFac}}{0.001. Switch to the approximate Wolfe
        conditions once the change of f falls below this times the running
        average of |f|.}
      \item{\code{Qdecay}}{0.7. Decay factor of that running average.}
      \item{\code{PertRule}}{\code{TRUE}. The tolerated rise of f in the
        approximate Wolfe test is \code{eps * |f|}; with \code{FALSE} it is
        \code{eps}.}
      \item{\code{eps}}{1e-6. Starting size of that tolerated rise.}
      \item{\code{egrow}}{10. Factor by which the tolerated rise grows.}
      \item{\code{neps}}{5. Code 6 once the tolerated rise has grown more
        than \code{neps} times.}
      \item{\code{UseCubic}}{\code{TRUE}. Allow cubic interpolation.}
      \item{\code{CubicCutOff}}{1e-12. Cubic steps only when the relative
        change of f is at least this.}
      \item{\code{ntries}}{50. Step reductions tried after a value that is
        not finite; also the limit of expansion steps (code 3).}
      \item{\code{ExpandSafe}}{200. Cap of a secant expansion step, as a
        multiple of the current step.}
      \item{\code{SecantAmp}}{1.05. Amplification of a secant expansion
        step.}
      \item{\code{RhoGrow}}{2. Growth factor of the expansion rate.}
      \item{\code{nshrink}}{10. Iteration limit of one bracket contraction.}
      \item{\code{nline}}{50. Iteration limit of the bracketed stage
        (code 4).}
      \item{\code{nan_rho}}{1.3. Expansion rate after an evaluation that
        needed a step reduction.}
      \item{\code{nan_decay}}{0.1. Step reduction factor after a value that
        is not finite, in (0, 1].}
    }
  }
  \subsection{Engine keys: first trial step and restarts}{
    \describe{
      \item{\code{QuadStep}}{\code{TRUE}. Try an interpolated first trial
        step in each iteration.}
      \item{\code{QuadCutOff}}{1e-12. ... only when the relative change of
        f in the previous iteration exceeds this.}
      \item{\code{QuadSafe}}{1e-10. Lower safeguard of the quadratic first
        trial step.}
      \item{\code{SmallCost}}{1e-30. Times |f(x0)|: the level of |f| below
        which no quadratic trial step is tried and the tolerated rise becomes
        absolute.}
      \item{\code{step}}{0. Starting step; 0 lets the engine compute it.}
      \item{\code{restart_fac}}{6. Restart with steepest descent every
        \code{n * restart_fac} iterations.}
    }
  }
  \subsection{Engine keys: subspace scheme}{
    \describe{
      \item{\code{SubCheck}}{8. Length of the window of the subspace test,
        in multiples of the memory.}
      \item{\code{SubSkip}}{4. Length of the pause of the subspace test, in
        multiples of the memory.}
      \item{\code{eta0}}{0.001. Enter the subspace with a full basis when
        the test measure exceeds 1 - \code{eta0}.}
      \item{\code{eta1}}{0.9. Leave the subspace when it falls below
        1 - \code{eta1}.}
      \item{\code{eta2}}{1e-10. Enter with a basis of two or more columns
        when it exceeds 1 - \code{eta2}.}
    }
  }
}
\value{
  A named list with the engine keys (in the order in which the engine
  reads them: \code{LBFGS}, \code{memory}, \code{SubCheck}, \dots,
  \code{nan_decay}), followed by
  \code{grad_tol}, \code{reltol}, \code{precision_tol}, \code{trace}, \code{REPORT},
  \code{fnscale}, \code{parscale}, \code{history}, \code{history_max} and
  \code{monitor}; attribute \code{"given"} holds the names of the keys
  given.
}
\seealso{\code{\link{velmo}}}
\examples{
str(velmo_control(memory = 5, grad_tol = 1e-10))
## a large |f|: stop on the relative change of f as well
fbig <- function(x) 1e12 * (1 + sum((x - 1)^2))
velmo(c(3, -2), fbig, control = list(reltol = 1e-10))$stopped_by
## misspelt keys are caught, with a suggestion
try(velmo_control(memroy = 5))
## tracing a run
fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
r <- velmo(c(-1.2, 1), fr, control = list(trace = 1, REPORT = 25))
}
\keyword{optimize}
