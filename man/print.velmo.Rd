\name{print.velmo}
\alias{print.velmo}
\alias{summary.velmo}
\alias{print.summary.velmo}
\alias{plot.velmo}
\title{Print, Summarize and Plot a velmo Result}
\description{
  \code{print} shows a short account of a \code{\link{velmo}} run: the
  method, the convergence code and message, the value, the evaluation counts
  and iterations, for a run with bounds how many variables are held at
  their lower and upper bounds or fixed and the max-abs projected gradient,
  and the first entries of the point. \code{summary} adds
  the test or event that ended the run, the largest absolute gradient entry
  of the last gradient computed, the run time and more of the point.
  \code{plot} draws the convergence history.
}
\usage{
\method{print}{velmo}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{velmo}(object, ...)
\method{print}{summary.velmo}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{velmo}(x, y, ..., main = "velmo convergence",
     xlab = "function evaluations")
}
\arguments{
  \item{x, object}{an object of class \code{"velmo"} (for
    \code{print.summary.velmo}: of class \code{"summary.velmo"}).}
  \item{digits}{significant digits of the printed numbers.}
  \item{y}{not used.}
  \item{\dots}{further arguments; \code{plot} passes them to
    \code{\link[graphics]{plot.default}} for the upper panel.}
  \item{main, xlab}{title and x axis label.}
}
\details{
  \code{plot} needs the history, recorded by default
  (\code{control$history = TRUE}). It draws two panels against the number of
  function evaluations counted as in \code{counts} (column
  \code{fn_count} of the history): above, the values of f on a logarithmic
  axis when every value is positive, otherwise f minus its smallest value
  over the run (the axis label says so and gives that value; the points at
  the smallest value cannot be shown on the logarithmic axis), with the
  best value so far as a line; below, the largest absolute gradient entry
  of each gradient computed. A maximization (\code{fnscale < 0}) is drawn
  as the minimization of -f. Values that are not finite are left out.
}
\value{
  \code{print} and \code{plot} return \code{x} invisibly; \code{summary}
  returns an object of class \code{"summary.velmo"}, a list with
  \code{method}, \code{n}, \code{convergence}, \code{stopped_by},
  \code{message}, \code{value}, \code{counts}, \code{iterations},
  \code{last_grad_max}, \code{seconds} (the elapsed time of the last history
  row), \code{history_rows} and \code{par}, and for a run with bounds
  \code{active} and \code{projected_gradient}.
}
\seealso{\code{\link{velmo}}}
\examples{
fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
res <- velmo(c(-1.2, 1), fr)
print(res)
summary(res)
plot(res)
head(res$history)
}
\keyword{optimize}
