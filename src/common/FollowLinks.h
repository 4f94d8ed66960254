#pragma once
// Where a chain of symbolic links ends (POSIX), for the writers that replace
// a link's target and keep the link. Plain C++, no Qt.
#include <string>

#ifndef _WIN32
// The path that a chain of symbolic links at path ends in (path itself when
// it is no link); "" with problem set when the chain does not end.
std::string FollowLinks(const std::string& path, std::string& problem);
#endif
