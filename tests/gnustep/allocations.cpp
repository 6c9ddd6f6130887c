#include "gnustep/allocations.hpp"

#include <objc/runtime.h>

#include <set>
#include <sstream>

#include "front/objc.hpp"

// GNUstep's allocation debugging (Foundation's NSDebug.h).
extern "C" {
BOOL GSDebugAllocationActive(BOOL active);
const char* GSDebugAllocationList(BOOL changes_only);
}

namespace tonvira::gnustep {

void count_allocations() {
    GSDebugAllocationActive(YES);
}

std::map<std::string, int> live_objects() {
    std::map<std::string, int> counts;
    // The list is made and let go again within: it counts no part of itself.
    const tonvira::objc::AutoreleasePool pool;
    // A line "COUNT\tCLASS" for each class with live objects, in GNUstep's own buffer.
    const char* list = GSDebugAllocationList(NO);
    std::istringstream lines(list ? list : "");
    int count = 0;
    std::string name;
    while (lines >> count >> name) counts[name] = count;
    return counts;
}

std::string difference(const std::map<std::string, int>& before,
                       const std::map<std::string, int>& after) {
    std::set<std::string> names;
    for (const auto& [name, count] : before) names.insert(name);
    for (const auto& [name, count] : after) names.insert(name);
    std::string out;
    for (const std::string& name : names) {
        const auto was = before.find(name);
        const auto is = after.find(name);
        const int from = was == before.end() ? 0 : was->second;
        const int to = is == after.end() ? 0 : is->second;
        if (from != to) {
            out.append(out.empty() ? "" : ", ")
                .append(name + ": " + std::to_string(from) + " -> " + std::to_string(to));
        }
    }
    return out;
}

}  // namespace tonvira::gnustep
