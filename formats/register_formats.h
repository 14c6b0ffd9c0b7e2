// The list of the built-in format classes. The format table knows none of
// them: each program (the one-shot program, the window, the test programs)
// calls this once at start, before its first lookup.
#pragma once

namespace sw {

// Registers the built-in formats in the table's order; later calls add
// nothing.
void RegisterStandardFormats();

}  // namespace sw
