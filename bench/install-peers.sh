#!/usr/bin/env bash
# Installs the R optimizers that the benchmarks compare velmo with, from
# Debian's packages, when they are missing. They are benchmark tools only:
# Rvelmo2 does not depend on them. Needs root (apt-get).
#
#   bash bench/install-peers.sh
#
# A peer that cannot be installed is reported; the benchmarks run the peers
# that are installed and list the missing ones in their results.
set -u

peers=(ucminf lbfgsb3c nloptr optimx)

have() { Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1; }

missing=()
for p in "${peers[@]}"; do
  have "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-peers: all peers present (${peers[*]})"
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1 || [ "$(id -u)" -ne 0 ]; then
  echo "install-peers: missing ${missing[*]}; apt-get as root is needed to install them" >&2
  exit 0
fi

debs=()
for p in "${missing[@]}"; do debs+=("r-cran-$p"); done
echo "install-peers: installing ${debs[*]}"
apt-get update -qq >/dev/null || echo "install-peers: apt-get update failed" >&2
# One package at a time, so that one that is not available does not stop the others.
for d in "${debs[@]}"; do
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$d" >/dev/null 2>&1 \
    || echo "install-peers: could not install $d" >&2
done

still=()
for p in "${missing[@]}"; do have "$p" || still+=("$p"); done
if [ ${#still[@]} -eq 0 ]; then
  echo "install-peers: all peers present (${peers[*]})"
else
  echo "install-peers: still missing: ${still[*]}" >&2
fi
exit 0
