// The approximate-Wolfe line search along ctx->dir from ctx->x.
#ifndef RVELMO2_LINE_SEARCH_H
#define RVELMO2_LINE_SEARCH_H

#include "context.h"

// Returns 0 (accepted point in the record's trial fields), 3, 4, 6, 7 or 11.
int wolfe_line_search(cg_context_struct* ctx);

#endif
