#pragma once

namespace ombi::frontend {

// When OMBI_FIRST_PAINT_FILE names a file, writes "first paint rss_kb=<resident set in kB>\n"
// to it, so that a program outside (the start-up benchmark, a test) sees when the window was
// first painted and what the process held then. Read once, at the first paint: nothing is
// done, and nothing costs, without the variable.
void report_first_paint();

} // namespace ombi::frontend
