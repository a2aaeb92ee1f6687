// Included first in every unit that clang compiles against libstdc++ 12.
//
// libstdc++ 12's std::stable_sort, std::stable_partition and std::inplace_merge
// call the deprecated std::get_temporary_buffer from inside the library, and
// clang reports that deprecation at the library's own line whenever one of
// them is instantiated. Later libstdc++ releases silence it in the header
// itself; this does the same, for that header only: a use of the deprecated
// function in our own code still warns.
#pragma once

#if defined(__clang__) && __has_include(<bits/stl_tempbuf.h>)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
#endif
