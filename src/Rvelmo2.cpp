// The package library is built from the sources in engine/ (the optimizer)
// and rbinding/ (the R binding), which src/Makevars.in lists by name. This
// unit is not compiled; it is here because R's package checks expect a
// source file at the top of src/.
