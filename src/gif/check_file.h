#pragma once

// Inspects the file of file_report (path, open_path, name and file_size set
// by the caller) through every stage. In single-file mode it ends the
// process with the file's status; in batch mode it returns.
void check_file();
