// The area pass: reads the listing of \BBS and has the interpreter write a
// fresh listing file DIR inside every area directory it names.
#pragma once

namespace app {

// Opens "DIR." of the current directory as file 3 and, line by line until its
// end, shows each area's name at row 12, column 37 and runs "CD\BBS\" + name
// and "DIR>DIR"; then closes all files. A name that no DOS name could be runs
// no command. Any failure of a service ends the run through the frame.
void run_area_pass();

}  // namespace app
