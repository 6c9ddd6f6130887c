// GNUstep's own count of the objects alive, class by class (its allocation
// debugging, which every NSAllocateObject and NSDeallocateObject reports to).
#pragma once

#include <map>
#include <string>

namespace tonvira::gnustep {

// Starts the counting; only objects made from then on are counted.
void count_allocations();

// The live objects of each class that has any, by class name.
std::map<std::string, int> live_objects();

// What differs between two counts, "NAME: BEFORE -> AFTER" a class, or empty.
std::string difference(const std::map<std::string, int>& before,
                       const std::map<std::string, int>& after);

}  // namespace tonvira::gnustep
