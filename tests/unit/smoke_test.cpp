// A first check that the test program links and a word reaches its handler.
#include "cpu/R4300i.h"
#include "support/TestMachine.h"

TEST_F(MachineTest, AddiuReachesItsHandler) {
    execute(enc::i(9, 0, 2, 5));
    EXPECT_EQ(gpr[2].lo, 5u);
}
