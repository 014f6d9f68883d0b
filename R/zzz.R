# What the namespace sets up when it loads: the control tables, whose engine
# keys and defaults come from the compiled key table and cg_default,
# velmo()'s control templates built from them, and the tables its compiled
# common path reads.
.onLoad <- function(libname, pkgname) {
    make_control_tables(.Call(velmo_engine_defaults))
    make_routine_templates()
    register_common_tables()
}
