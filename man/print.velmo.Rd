\name{print.velmo}
\alias{print.velmo}
\alias{plot.velmo}
\title{Print and Plot a velmo Result}
\description{
  \code{print} shows a short summary of a \code{\link{velmo}} run: the
  method, the convergence code and message, the value, the evaluation counts
  and the first entries of the point. \code{plot} draws the convergence
  history: f minus its final value on a logarithmic axis, against the
  evaluations, with the best value so far as a line.
}
\usage{
\method{print}{velmo}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{velmo}(x, y, ..., main = "velmo convergence",
     xlab = "evaluation (callback call)", ylab = "f - final f")
}
\arguments{
  \item{x}{an object of class \code{"velmo"}.}
  \item{digits}{significant digits of the printed numbers.}
  \item{y}{not used.}
  \item{\dots}{further arguments; \code{plot} passes them to
    \code{\link[graphics]{plot.default}}.}
  \item{main, xlab, ylab}{title and axis labels.}
}
\details{
  \code{plot} needs the history, recorded by default
  (\code{control$history = TRUE}). Points whose value equals the final one
  cannot be shown on the logarithmic axis and are left out. For a
  maximization (\code{fnscale < 0}) the gap is the final value minus f.
}
\value{Both return \code{x} invisibly.}
\seealso{\code{\link{velmo}}}
\examples{
fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
res <- velmo(c(-1.2, 1), fr)
print(res)
plot(res)
head(res$history)
}
\keyword{optimize}
