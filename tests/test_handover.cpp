// test_handover.cpp -- the ring between two threads under load: one thread puts as fast as it can
// while the other takes, through full and empty many times over; everything put is taken once, in
// order, and whole. Built with ThreadSanitizer too, which sees any access the two do not order.
#include "platform/sdl/shared.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A wide item, so that a take that raced its put would show a torn copy.
struct Item {
    uint32_t n, check[7];
};

template <uint32_t N> void PutAndTakeFromTwoThreads(uint32_t count) {
    static Handover<Item, N> ring; // the putting thread puts, this one takes
    uint32_t fulls = 0;
    std::thread putter([&] {
        for (uint32_t n = 0; n < count; n++) {
            Item x;
            x.n = n;
            for (uint32_t &c : x.check) c = ~n;
            while (!ring.Put(x)) fulls++, std::this_thread::yield();
        }
    });
    uint32_t next = 0, empties = 0, bad = 0;
    while (next < count) {
        Item x;
        if (!ring.Take(&x)) {
            empties++;
            continue;
        }
        if (x.n != next) bad++;
        for (uint32_t c : x.check)
            if (c != ~x.n) bad++;
        next = x.n + 1;
    }
    putter.join();
    Item rest;
    EXPECT_FALSE(ring.Take(&rest)) << "nothing taken twice";
    EXPECT_EQ(0u, bad) << "each item once, in order, whole";
    EXPECT_GT(fulls + empties, 0u) << "the ring went full or empty on the way";
}

} // namespace

TEST(Handover, EverythingPutFromOneThreadIsTakenByTheOtherOnceInOrder) {
    PutAndTakeFromTwoThreads<4>(200000);   // full at nearly every put: past the counts' wrap
    PutAndTakeFromTwoThreads<512>(400000); // the orders' size
}
