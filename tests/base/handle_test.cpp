#include "base/handle.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace morvat {
namespace {

// A reference-counted C object of our own: it counts its references and how often it was freed,
// so a leak (references left) or a double free (freed twice, or below zero) shows.
struct Counted {
    int references = 1;
    int frees = 0;
};

void take_counted(Counted* c) { ++c->references; }
void release_counted(Counted* c) {
    if (--c->references == 0) ++c->frees;
}

using counted_ptr = counted_handle<Counted, &take_counted, &release_counted>;
using sole_ptr = handle<Counted, &release_counted>;

TEST(Handle, FreesItsObjectOnceAndNeverANullOne) {
    Counted object;
    {
        sole_ptr owner(&object);
        sole_ptr moved = std::move(owner);
        sole_ptr empty;
    }
    EXPECT_EQ(object.references, 0);
    EXPECT_EQ(object.frees, 1);

    Counted handed_over;
    {
        sole_ptr owner(&handed_over);
        EXPECT_EQ(owner.release(), &handed_over);
    }
    EXPECT_EQ(handed_over.references, 1);
}

TEST(CountedHandle, EveryCopyHoldsOneReferenceAndTheLastGivesTheObjectBack) {
    Counted object;
    {
        counted_ptr first(&object);  // adopts the creator's reference
        EXPECT_EQ(object.references, 1);
        {
            counted_ptr copy = first;
            counted_ptr assigned;
            assigned = copy;
            EXPECT_EQ(object.references, 3);
            counted_ptr moved = std::move(copy);
            EXPECT_FALSE(copy);
            EXPECT_EQ(object.references, 3);
            const counted_ptr& same = moved;
            moved = same;  // assigning a handle to itself keeps its reference
            EXPECT_EQ(object.references, 3);
            EXPECT_TRUE(moved == first);
        }
        EXPECT_EQ(object.references, 1);
        EXPECT_EQ(object.frees, 0);
    }
    EXPECT_EQ(object.references, 0);
    EXPECT_EQ(object.frees, 1);
}

TEST(CountedHandle, SharingResettingAndHandingOver) {
    Counted borrowed;  // held by someone else: sharing must not take that reference away
    {
        counted_ptr shared = counted_ptr::share(&borrowed);
        EXPECT_EQ(borrowed.references, 2);
        EXPECT_FALSE(counted_ptr::share(nullptr));
    }
    EXPECT_EQ(borrowed.references, 1);
    EXPECT_EQ(borrowed.frees, 0);

    Counted first;
    Counted second;
    {
        counted_ptr owner(&first);
        owner.reset(&second);  // gives the first back, adopts the second
        EXPECT_EQ(first.frees, 1);
        EXPECT_EQ(owner.get(), &second);
        Counted* taken = owner.release();
        EXPECT_EQ(taken, &second);
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(second.references, 1);  // the caller holds it now
    EXPECT_EQ(second.frees, 0);
}

}  // namespace
}  // namespace morvat
