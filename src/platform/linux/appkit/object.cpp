#include "platform/linux/appkit/object.hpp"

#include <objc/message.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"

namespace tonvira::platform {
namespace {

using objc::sel;
using objc::send;

// Where the root class keeps an instance's reference count and body; known
// once the root is registered.
std::ptrdiff_t count_offset = -1;
std::ptrdiff_t body_offset = -1;

std::atomic<std::size_t> live{0};

// Far below zero, so that a retain and release inside dealloc cannot bring
// the count back to zero and deallocate twice.
constexpr long deallocating = LONG_MIN / 2;

std::atomic_ref<long> count_of(id object) {
    return std::atomic_ref<long>(
        *reinterpret_cast<long*>(reinterpret_cast<char*>(object) + count_offset));
}

Body*& body_slot(id object) {
    return *reinterpret_cast<Body**>(reinterpret_cast<char*>(object) + body_offset);
}

// Slots pointing weakly at each object. Any thread may deallocate an object,
// so the table has its own lock; it is never destroyed, as objects may still
// go while the process exits.
struct WeakTable {
    std::mutex lock;
    std::unordered_multimap<id, id*> slots;
};

WeakTable& weak_table() {
    static auto* table = new WeakTable;
    return *table;
}

void unregister_slot(WeakTable& table, id* slot) {
    if (!*slot) return;
    auto [from, to] = table.slots.equal_range(*slot);
    for (auto at = from; at != to; ++at) {
        if (at->second == slot) {
            table.slots.erase(at);
            return;
        }
    }
}

void clear_weak_slots(id object) {
    auto& table = weak_table();
    std::lock_guard hold(table.lock);
    auto [from, to] = table.slots.equal_range(object);
    for (auto at = from; at != to; ++at) *at->second = nil;
    table.slots.erase(from, to);
}

// The autorelease pools of one thread: the objects put into them, and where
// each open pool begins. Whatever is left when the thread ends is released.
struct Pools {
    std::vector<id> objects;
    std::vector<std::size_t> starts;

    Pools() = default;
    Pools(const Pools&) = delete;
    Pools& operator=(const Pools&) = delete;
    ~Pools() { drain_to(0); }

    // Releasing may autorelease more objects, so take them one at a time.
    void drain_to(std::size_t start) {
        while (objects.size() > start) {
            id object = objects.back();
            objects.pop_back();
            objc_release(object);
        }
    }
};

thread_local Pools pools;

id root_alloc(id cls, SEL) {
    return allocate(reinterpret_cast<Class>(cls), nullptr);
}

id root_new(id cls, SEL) {
    return send(send(cls, sel<"alloc">()), sel<"init">());
}

id root_init(id self, SEL) {
    return self;
}

id root_retain(id self, SEL) {
    count_of(self).fetch_add(1, std::memory_order_relaxed);
    return self;
}

void root_release(id self, SEL) {
    auto count = count_of(self);
    if (count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    count.store(deallocating, std::memory_order_relaxed);
    send<void>(self, sel<"dealloc">());
}

id root_autorelease(id self, SEL) {
    return autorelease(self);
}

unsigned long root_retain_count(id self, SEL) {
    const long count = count_of(self).load(std::memory_order_relaxed);
    return count > 0 ? static_cast<unsigned long>(count) : 0;
}

void root_dealloc(id self, SEL) {
    clear_weak_slots(self);
    delete std::exchange(body_slot(self), nullptr);
    object_dispose(self);
    live.fetch_sub(1, std::memory_order_relaxed);
}

// Class objects are not counted: they live as long as the process.
id class_retain(id self, SEL) {
    return self;
}

void class_release(id, SEL) {}

unsigned long class_retain_count(id, SEL) {
    return ULONG_MAX;
}

}  // namespace

void add_imp(Class cls, const char* name, IMP imp, const char* types, bool meta) {
    Class target = meta ? object_getClass(reinterpret_cast<id>(cls)) : cls;
    class_addMethod(target, sel(name), imp, types);
}

Class define_root() {
    Class root = objc_allocateClassPair(Nil, "NSObject", 0);
    if (!root) return Nil;
    class_addIvar(root, "isa", sizeof(Class), 3, "#");
    class_addIvar(root, "_retains", sizeof(long), 3, "q");
    class_addIvar(root, "_body", sizeof(Body*), 3, "^v");
    objc_registerClassPair(root);
    count_offset = ivar_getOffset(class_getInstanceVariable(root, "_retains"));
    body_offset = ivar_getOffset(class_getInstanceVariable(root, "_body"));

    add_method(root, "alloc", &root_alloc, "@@:", true);
    add_method(root, "new", &root_new, "@@:", true);
    add_method(root, "retain", &class_retain, "@@:", true);
    add_method(root, "release", &class_release, "v@:", true);
    add_method(root, "autorelease", &class_retain, "@@:", true);
    add_method(root, "retainCount", &class_retain_count, "Q@:", true);

    add_method(root, "init", &root_init, "@@:");
    add_method(root, "retain", &root_retain, "@@:");
    add_method(root, "release", &root_release, "v@:");
    add_method(root, "autorelease", &root_autorelease, "@@:");
    add_method(root, "retainCount", &root_retain_count, "Q@:");
    add_method(root, "dealloc", &root_dealloc, "v@:");
    return root;
}

id allocate(Class cls, Body* body) {
    id object = cls ? class_createInstance(cls, 0) : nil;
    if (!object) {
        delete body;
        return nil;
    }
    live.fetch_add(1, std::memory_order_relaxed);
    count_of(object).store(1, std::memory_order_relaxed);
    body_slot(object) = body;
    return object;
}

Body* body_of(id object) {
    return body_slot(object);
}

bool responds(id object, SEL message) {
    return object && message && class_respondsToSelector(object_getClass(object), message);
}

bool is_kind(id object, Class cls) {
    if (!object || !cls) return false;
    for (Class at = object_getClass(object); at; at = class_getSuperclass(at)) {
        if (at == cls) return true;
    }
    return false;
}

id autorelease(id object) {
    if (object) pools.objects.push_back(object);
    return object;
}

void* push_pool() {
    pools.starts.push_back(pools.objects.size());
    return reinterpret_cast<void*>(pools.starts.size());
}

void pop_pool(void* token) {
    // A token is the depth of its pool; popping it closes the pools inside it too.
    const auto depth = reinterpret_cast<std::uintptr_t>(token);
    if (depth == 0 || depth > pools.starts.size()) return;
    const std::size_t start = pools.starts[depth - 1];
    pools.starts.resize(depth - 1);
    pools.drain_to(start);
}

void store_weak(id* slot, id value) {
    auto& table = weak_table();
    std::lock_guard hold(table.lock);
    unregister_slot(table, slot);
    *slot = value;
    if (value) table.slots.emplace(value, slot);
}

std::size_t live_objects() {
    return live.load(std::memory_order_relaxed);
}

}  // namespace tonvira::platform
