# What the namespace sets up when it loads: the control tables, whose engine
# keys and defaults come from the compiled key table and cg_default, and
# velmo()'s control templates built from them.
.onLoad <- function(libname, pkgname) {
    make_control_tables(.Call(velmo_engine_defaults))
    make_routine_templates()
}
