// Every exception GNUstep raises, caught or not: GNUstep raises where AppKit's
// rules are broken (a message it does not answer, an index out of range, a
// wrong argument), and may catch it again inside, where it would go unseen.
#pragma once

#include <string>
#include <vector>

namespace tonvira::gnustep {

// Makes -[NSException raise] note each exception before it is thrown.
void watch_raises();

// "NAME: REASON" of each exception raised so far, oldest first.
std::vector<std::string> raised();

}  // namespace tonvira::gnustep
