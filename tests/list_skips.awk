# Lists each skipped test of a GoogleTest log as "  skipped Suite.Name: reason";
# the reason is the line after the test's "Skipped" mark.
/: Skipped\r?$/ { want = 1; next }
want { reason = $0; sub(/\r$/, "", reason); want = 0; next }
/^\[  SKIPPED \] [A-Za-z0-9_]+\.[A-Za-z0-9_\/]+ \(/ { print "  skipped " $4 ": " reason; reason = "" }
