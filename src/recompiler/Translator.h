// Translator: one block's x86-64 code, emitted through xbyak into the writable view of the code
// cache. The emission is spread by instruction kind: Translator.cpp holds the block's frame,
// registers, counts and exits, Emitters.cpp the table of the compiled instructions and their
// emitters, EmitArithmetic.cpp the ALU, shift, HI/LO and multiply/divide instructions,
// EmitMemory.cpp the loads and stores, EmitBranch.cpp the branches and jumps, EmitFloat.cpp the
// COP1 arithmetic, EmitLoops.cpp the stepping pointers of blocks that loop on themselves.
#pragma once

#include <xbyak/xbyak.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/R4300i.h"
#include "recompiler/BlockScan.h"
#include "recompiler/CodeCache.h"
#include "recompiler/Tables.h"

namespace recompiler {
using Xbyak::util::eax;
using Xbyak::util::ebx;
using Xbyak::util::ecx;
using Xbyak::util::edi;
using Xbyak::util::edx;
using Xbyak::util::esi;
using Xbyak::util::r12;
using Xbyak::util::r13;
using Xbyak::util::r14;
using Xbyak::util::r15;
using Xbyak::util::rax;
using Xbyak::util::rbp;
using Xbyak::util::rbx;
using Xbyak::util::rcx;
using Xbyak::util::rdx;
using Xbyak::util::rsp;

// The host registers that hold guest registers within a block. r12-r15 survive helper calls,
// the others do not; every helper call writes the changed ones back first and reloads all after.
constexpr int kPool[] = {Xbyak::Operand::R12, Xbyak::Operand::R13, Xbyak::Operand::R14,
                         Xbyak::Operand::R15, Xbyak::Operand::R8,  Xbyak::Operand::R9,
                         Xbyak::Operand::R10, Xbyak::Operand::R11, Xbyak::Operand::RSI,
                         Xbyak::Operand::RDI};

// The condition under which a branch is taken, after compare().
enum class Cond { kEq, kNe, kLe, kGt, kLt, kGe };

// Where a block goes when a helper in it asks to leave: a fixed address, the jump register's
// target, or a conditional branch's outcome.
struct Next {
    enum class How {
        kFixed,          // `taken`
        kJumpTarget,     // tables.jumpTarget
        kConditionByte,  // tables.condition ? taken : notTaken
        kCondition,      // the branch `w` tested on the registers in memory
    };
    How how = How::kFixed;
    std::uint32_t taken = 0;
    std::uint32_t notTaken = 0;
    std::uint32_t w = 0;
};
inline Next fixedNext(std::uint32_t address) { return {Next::How::kFixed, address, 0, 0}; }

// Register use in translated code: rbp points at `tables` (and, by displacement, at gpr, the
// page table and the other globals), ebx holds frameInstrCount - limitAtEntry, so a block's
// limit test is one compare; the kPool registers cache guest registers; eax, ecx and edx are
// scratch.
//
// r0 within a step. The loop clears gpr[0].lo after each whole step, and a taken branch or jump
// with its delay slot is one step, so r0 is zero at every step start and holds, until the step
// ends, whatever the step wrote into it. The one such write another instruction of the same step
// reads is JALR's link with rd = 0, read by its delay slot: such a JALR runs through its handler
// as a whole step (see linksIntoR0), which clears r0 after it as the loop does. Every other write
// to r0 (ALU results, loads; JAL and the linking branches write r31) ends its step unread and is
// dropped (compiled does not call the emitter of an instruction whose only effect is a write
// into r0), and compiled instructions read r0 from its word in gpr, which is zero whenever they
// run: handlers run in a block clear it after themselves. Compiled instructions write only the
// low words, as their handlers do, so r0's high word is whatever the handlers (LD) left there, in
// both engines.

class Translator : public Xbyak::CodeGenerator {
  public:
    Translator(std::uint8_t* writeAt, const std::uint8_t* execAt)
        : Xbyak::CodeGenerator(kMaxBlockBytes, writeAt), exec_(execAt) {}

    void translate(std::uint32_t start, const BlockScan& s);

    // Where the loop's JR lookup and a linked jump enter: the loads of the registers the block
    // keeps in host registers, then the limit test.
    std::size_t bodyOffset() const { return bodyOffset_; }
    // Past those loads: where a linked jump enters whose exit holds every one of them, with its
    // current value, in the host register this block keeps it in (see Recompiler.h, "Kept
    // registers").
    std::size_t keptOffset() const { return keptOffset_; }
    // The kPool index of each guest register's host register, -1 for memory, and the registers
    // loaded at the body's entry.
    const std::array<int, 32>& hostRegisters() const { return host_; }
    std::uint32_t loadedAtEntry() const { return loadAtEntry_; }
    // Every exit that can be linked (a linked jump's rel32, a JR or JALR prediction's jump), by
    // its offset in the block, with the guest registers its host registers hold there: loaded
    // at the entry or written on the way, and written back by the exit as every exit does.
    struct Exit {
        std::size_t site = 0;
        std::uint32_t held = 0;
    };
    const std::vector<Exit>& exits() const { return exits_; }

    // The table of the compiled instructions (Emitters.cpp): a row each, naming its handler,
    // its kind and its emitter, which writes the instruction's code (`next`: where the block
    // goes when a helper it calls asks to leave).
    using Emitter = void (Translator::*)(std::uint32_t w, const Next& next);
    struct EmitterRow {
        instrHandler handler;
        Kind kind;
        Emitter emit;
    };
    static std::span<const EmitterRow> emitters();
    // The emitter of instruction word `w`; null for one without a row.
    static Emitter emitterOf(std::uint32_t w);

  private:
    const std::uint8_t* exec_;  // where the code runs
    Xbyak::Label exit_;
    Xbyak::Label top_;  // past the entry's loads, where a block that loops on itself goes back
    std::uint32_t start_ = 0;
    std::uint32_t steps_ = 0;
    // The rarely taken paths, emitted after the block's end so the usual path runs straight on.
    // A deque: a cold path may add cold paths of its own while it is emitted.
    std::deque<std::function<void()>> cold_;
    std::deque<Xbyak::Label> labels_;
    std::size_t bodyOffset_ = 0;
    std::size_t keptOffset_ = 0;
    std::vector<Exit> exits_;
    void recordExit(std::size_t site);
    std::uint32_t pending_ = 0;  // counts not yet added to ebx
    // What ebx holds over the count minus limitAtEntry within the body (see allocate).
    std::int32_t bias_ = 0;
    std::array<int, 32> host_{};  // the kPool register of each guest register, -1 for memory
    std::uint32_t loadAtEntry_ = 0;
    std::uint32_t dirtyAtTop_ = 0;
    std::uint32_t dirty_ = 0;  // cached guest registers whose memory word is out of date
    // The block's step starts (index in the scan's steps, slots of side exits left out), and
    // the steps a side exit jumps ahead to, with the registers changed on the ways that do.
    std::map<std::uint32_t, std::size_t> stepAt_;
    struct Join {
        Xbyak::Label* label = nullptr;
        std::uint32_t dirty = 0;
        // The counts still pending at the label (see carryCount); none: all added.
        std::optional<std::uint32_t> pending;
    };
    // The ways into a join agree on the counts pending there: the first way's, which the others
    // (a side exit's taken way before its jump, with the flags kept; the fall-through at the
    // label) reach by adding the difference, so a pass adds its counts once at its end instead
    // of once before every side exit.
    void carryCount(Join& j, bool keepFlags);
    void arriveAtJoin(const Join& j);
    std::map<std::size_t, Join> joins_;
    // Access runs: two or more SW or SWC1 steps (a store run), or two or more loads other than
    // LWC1 (a load run), through one base register that nothing writes between them, with their
    // offsets within 4 KiB (stores) or 64 KiB (loads) of each other, and no handler, join or
    // delay slot among them. The first looks up what all of them need once: a store run its
    // store block (see Tables::storeBlocks), when their addresses share one 4 KiB block and its
    // entry is not 0, marking the block written; a load run its page, when their addresses
    // share one page. That entry stays in a host register of its own, and each access of the run
    // is one address computation away from its host word. A store run across two blocks with
    // the same entry (on a cold path) is one too. Otherwise the block leaves before that step
    // and the loop interprets it (Tables::interpretStep), so a run that crosses a page edge (or
    // into another kind of block) or meets translated code, a device page or another listener
    // runs one step at a time through the interpreter's own code; where that repeats, its step
    // and the base's later accesses are kept out of runs (runLeftOften, Invalidation.h).
    struct AccessRun {
        std::uint32_t base = 0;
        std::int32_t low = 0, high = 0;   // the smallest and the largest offset
        std::size_t first = 0, last = 0;  // step indices
        int reg = -1;                     // the kPool register that holds the entry
        bool load = false;
    };
    std::vector<AccessRun> runs_;
    std::map<std::size_t, std::size_t> runAt_;  // step index -> its run
    static constexpr std::size_t kNoStep = ~std::size_t{0};
    std::size_t stepIndex_ = kNoStep;  // the step being emitted; kNoStep in delay slots
    std::size_t slotIndex_ = 0;        // in a delay slot: its index in the scan's steps
    std::uint32_t stepPc_ = 0;         // its address
    void planAccessRuns(const BlockScan& s);
    // Whether instruction `i` can be one of a run's accesses.
    static bool runMember(const Insn& i);
    // The runs whose entry is in its register at step `k` and still needed after it.
    std::vector<const AccessRun*> liveRuns(std::size_t k) const;
    // Loads the run's entry again (after a helper call, which keeps no scratch register).
    void reloadRun(const AccessRun& r);
    void runLookup(const AccessRun& r, const Insn& i);
    // --- Stepping pointers (EmitLoops.cpp) ---------------------------------------------------
    // In a block that loops on itself (biased count, no handler, not idle), a base register
    // that the loop writes only by one ADDIU of a small multiple of 4, which every pass that
    // reaches the accesses after it has run, is a stepping pointer. Its loads (by the virtual
    // address; LWC1's by the physical one) and its SW and SWC1 each take a window: the aligned
    // words [low, high] their offsets reach from the pointer's value at the top of the pass
    // (an access after the ADDIU adds its step). At the loop's entry, and again whenever the
    // pointer leaves its window, the window's page (loads) or 4 KiB store block (its entry in
    // Tables::storeBlocks, which must not be 0; the block is marked written there) is looked
    // up once into a pool register as a biased host pointer, host address minus guest address,
    // so that every access is one instruction: the pointer's host register (which holds the
    // guest value zero-extended, as every pool register does) plus that bias plus the offset,
    // the byte and halfword lanes folded into the displacement (the pointer is checked to be
    // word aligned and the step keeps it so). Tables::strideLimit keeps the last loop-top
    // value the window admits; the loop-back compares the pointer with it (one compare and
    // jump) before it goes round again, and looks the windows up afresh when it is past.
    // When a lookup fails (a window across an edge, a store block whose entry is 0: device
    // registers, translated words, another listener; an unaligned pointer) the block runs its
    // plain version, the same steps emitted a second time with every access as it is without
    // stepping pointers: for one pass when the window lay across an edge (then it looks up
    // again), else until the block is left.
    struct Stride {
        enum class Space { kVirtual, kPhysical, kStore };
        std::uint32_t base = 0;
        Space space = Space::kVirtual;
        std::int32_t step = 0;
        std::int32_t low = 0, high = 0;  // the window, bytes from the loop-top value
        int accesses = 0;
        int reg = -1;  // the kPool register of the biased host pointer
    };
    static constexpr std::size_t kMaxStrides = 3;
    std::vector<Stride> strides_;
    std::size_t reserved_ = 0;  // pool registers allocate() leaves to strides_
    bool fastPass_ = false;     // emitting the version with the stepping pointers
    // Every pass that goes round again steps every pointer once (the block goes back to its
    // start only at its end): the lookup then gives the first pointer the limit of the window
    // that admits the fewest passes, and the loop-back compares that pointer alone.
    bool lockstep_ = false;
    Xbyak::Label hoist_;     // the windows' lookup
    Xbyak::Label plainTop_;  // the plain version's top
    // Finds the stepping pointers of a self-loop (after a first allocate: its bias and idleness).
    void planStrides(const BlockScan& s);
    // Keeps the stepping pointers whose base got a host register and gives each a pool register.
    void fitStrides(const BlockScan& s);
    // The windows' lookup at hoist_: on to top_, or to the plain version when one fails.
    void hoistStrides();
    // The stepping pointer that access `w` goes through in the version being emitted, or null.
    const Stride* strideOf(std::uint32_t w) const;
    std::size_t strideIndex(const Stride& st) const {
        return static_cast<std::size_t>(&st - strides_.data());
    }
    // The biased host pointers again after a helper call.
    void reloadStrides();
    // The loop-back of a self-loop with stepping pointers (see leaveTo).
    void strideLoopBack();
    // The steps of the body and its end, emitted once per version.
    void body(const BlockScan& s);
    // Where pool registers are kept back for stepping pointers, a register a branch tests counts
    // one use more in the choice of which stay in memory (not in whether it is worth a host
    // register): in memory, it costs a load before the test, where an operand of an ALU
    // instruction or a store's value costs nothing more.
    static void weighBranchOperands(const BlockScan& s, std::array<int, 32>& uses);
    // A block that ends in BEQ or BNE of a register with r0 after the ADDIU that steps that
    // register (a counted loop), where what runs in between and the delay slot neither read nor
    // write it and cannot leave or call a helper (ALU instructions and loads), emits that ADDIU
    // after the slot, as one ADD whose flags the branch tests. testedStep_ is that step, null
    // where there is none.
    const Insn* testedStep_ = nullptr;
    static const Insn* testedStep(const BlockScan& s);
    // The deferred ADDIU, after the slot: returns the condition the branch `w` is taken on.
    Cond countedTest(std::uint32_t w);
    bool idle_ = false;             // a self-loop that may wait idly (see idleTest)
    std::uint32_t idleWrites_ = 0;  // the guest registers it writes, all cached

    // --- Registers --------------------------------------------------------------------------
    // The guest registers used most in the block get host registers (those used once are mostly
    // as cheap in memory, but one whose read needs a register anyway costs nothing more there
    // and may be held by the exit that links here; in a block that loops on itself every
    // written one is worth a host register, and an idle loop needs them all there),
    // each by hostRegisterFor. A register read before the block writes it is loaded at the
    // body's entry; in a block that can loop on itself every cached register is, and the
    // registers it writes count as changed from the top, since the loop-back keeps them in host
    // registers.
    void allocate(const BlockScan& s);
    // The registers instruction `i` reads into a register whether they are kept in host
    // registers or not, so that keeping one read once costs nothing over its word.
    static std::uint32_t readsIntoRegister(const Insn& i);
    // The host register of guest register n among the pool registers not `taken` yet: the same
    // for n in every block where it is free (see Recompiler.h, "Kept registers").
    static int hostRegisterFor(std::uint32_t n, const std::array<bool, std::size(kPool)>& taken);
    // Whether a pass of the block changes nothing but the guest registers it writes: plain
    // arithmetic and loads (no HI, LO or FPU writes), no stores, no handlers, no links.
    static bool mayIdle(const BlockScan& s);
    // Whether the branch or jump can continue at `address` (its fixed targets).
    static bool branchCanReach(const Insn& b, std::uint32_t address);

    bool cached(std::uint32_t n) const { return n != 0 && host_[n] >= 0; }
    Xbyak::Reg32 hreg(std::uint32_t n) const { return Xbyak::Reg32(kPool[host_[n]]); }
    Xbyak::Address mem(std::uint32_t n) const {
        return dword[rbp + (disp(gpr) + 8 * static_cast<std::int32_t>(n))];
    }
    Xbyak::Address global(const void* p) const { return dword[rbp + disp(p)]; }
    // Calls f with the operand that holds guest register n: its host register or its word.
    template <typename F>
    void with(std::uint32_t n, F f) {
        if (cached(n)) {
            f(hreg(n));
        } else {
            f(mem(n));
        }
    }
    // The register the result for guest register n is computed in, and its commit.
    Xbyak::Reg32 target(std::uint32_t n) const { return cached(n) ? hreg(n) : eax; }
    void commit(std::uint32_t n, const Xbyak::Reg32& r);
    void load(const Xbyak::Reg32& r, std::uint32_t n);
    void setConstant(std::uint32_t n, std::uint32_t v);
    void writeBack(std::uint32_t mask);
    void reloadAll();

    // --- Counts ------------------------------------------------------------------------------
    void flushCount();
    void storeCount();
    // After a helper: the handlers of branches count their delay slot themselves.
    void loadCount();

    // --- Leaving -----------------------------------------------------------------------------
    void setPc(const Next& next);
    // Back to the loop with pc := next, the registers in `dirty` written back first.
    void leaveNow(const Next& next, std::uint32_t dirty);
    const Xbyak::Label& coldLeave(const Next& next, std::uint32_t dirty);
    // The block's end with `next` as the next step's address. A block that continues at its own
    // start runs again while its steps stay below the limit, its registers still in host
    // registers: whatever could have dropped it (a store into translated code, a transfer) left
    // for the loop already. Any other address is left through a jump that the loop links to the
    // block it finds there (see linkExit); the target's entry test keeps the limit.
    void leaveTo(std::uint32_t next);
    // A jump (with `c`: a conditional one) to the loop's way back with pc := next, which the loop
    // links to the block it finds there (see linkExit).
    void linkedJump(std::optional<Cond> c, std::uint32_t next);

    // Idle loops. A pass of such a block is a function of the registers at its start (memory,
    // HI and LO stay as they are: it stores nothing and runs no handler), so when a pass ends
    // with the registers it writes as they were when it began, every further pass repeats it
    // and branches back again. The loop-back then adds the counts of all the whole passes that
    // still fit below the limit at once and leaves for the loop at the block's start, exactly
    // where running them one by one would have left: the frame tick, limits and stop requests
    // fall on the same count. The flags are those of the limit test.
    void savePassStart();
    void idleTest();

    // --- Helpers -------------------------------------------------------------------------------
    // Calls `fn(insn.w, insn.at)` with every count and register in memory; afterwards the count
    // is read back and the registers reloaded (by the caller, unless it leaves).
    void callHandler(const void* fn, const Insn& i);

    // An instruction as a step of its own (its count pending).
    void step(const Insn& i);

    // The same in a delay slot (its count pending), which the loop counts within its branch's
    // step: when a helper answers that the loop must look, the block leaves for `next`.
    void inSlot(const Insn& i, const Next& next);

    // A compiled instruction through its emitter.
    void compiled(const Insn& i, const Next& next);

    // --- The emitters of the table (Emitters.cpp) ----------------------------------------------
    void emitSll(std::uint32_t w, const Next& next);
    void emitSrl(std::uint32_t w, const Next& next);
    void emitSra(std::uint32_t w, const Next& next);
    void emitSllv(std::uint32_t w, const Next& next);
    void emitSrlv(std::uint32_t w, const Next& next);
    void emitSrav(std::uint32_t w, const Next& next);
    void emitMfhi(std::uint32_t w, const Next& next);
    void emitMflo(std::uint32_t w, const Next& next);
    void emitMthi(std::uint32_t w, const Next& next);
    void emitMtlo(std::uint32_t w, const Next& next);
    void emitMult(std::uint32_t w, const Next& next);
    void emitMultu(std::uint32_t w, const Next& next);
    void emitDiv(std::uint32_t w, const Next& next);
    void emitDivu(std::uint32_t w, const Next& next);
    void emitAdd(std::uint32_t w, const Next& next);
    void emitSub(std::uint32_t w, const Next& next);
    void emitAnd(std::uint32_t w, const Next& next);
    void emitOr(std::uint32_t w, const Next& next);
    void emitXor(std::uint32_t w, const Next& next);
    void emitNor(std::uint32_t w, const Next& next);
    void emitSlt(std::uint32_t w, const Next& next);
    void emitSltu(std::uint32_t w, const Next& next);
    void emitAddi(std::uint32_t w, const Next& next);
    void emitSlti(std::uint32_t w, const Next& next);
    void emitSltiu(std::uint32_t w, const Next& next);
    void emitAndi(std::uint32_t w, const Next& next);
    void emitOri(std::uint32_t w, const Next& next);
    void emitXori(std::uint32_t w, const Next& next);
    void emitLui(std::uint32_t w, const Next& next);
    void emitMfc1(std::uint32_t w, const Next& next);
    void emitMtc1(std::uint32_t w, const Next& next);
    void emitLb(std::uint32_t w, const Next& next);
    void emitLbu(std::uint32_t w, const Next& next);
    void emitLh(std::uint32_t w, const Next& next);
    void emitLhu(std::uint32_t w, const Next& next);
    void emitLw(std::uint32_t w, const Next& next);
    void emitLwc1(std::uint32_t w, const Next& next);
    void emitStore(std::uint32_t w, const Next& next);

    // --- Arithmetic --------------------------------------------------------------------------
    enum class Alu { kAdd, kSub, kAnd, kOr, kXor };
    template <typename A, typename B>
    void alu(Alu op, const A& a, const B& b) {
        switch (op) {
            case Alu::kAdd:
                add(a, b);
                return;
            case Alu::kSub:
                sub(a, b);
                return;
            case Alu::kAnd:
                and_(a, b);
                return;
            case Alu::kOr:
                or_(a, b);
                return;
            case Alu::kXor:
                xor_(a, b);
                return;
        }
    }
    // rd := rs op rt.
    void binary(Alu op, std::uint32_t d, std::uint32_t s, std::uint32_t t);
    // rt := rs op immediate.
    void immediate(Alu op, std::uint32_t d, std::uint32_t s, std::int32_t v);
    void setOnLess(bool isSigned, std::uint32_t d);
    void setOnLessRegisters(bool isSigned, std::uint32_t w);
    void setOnLessImmediate(bool isSigned, std::uint32_t w);
    enum class Shift { kLeft, kRight, kArithmetic };
    void shiftBy(Shift how, const Xbyak::Reg32& r, std::uint8_t n);
    void shiftByCl(Shift how, const Xbyak::Reg32& r);
    void shiftImmediate(Shift how, std::uint32_t w);
    void shiftVariable(Shift how, std::uint32_t w);
    void moveFrom(const std::uint32_t* from, std::uint32_t d);
    void moveTo(std::uint32_t* to, std::uint32_t s);

    // MULT, MULTU, DIV, DIVU into HI and LO, with the handlers' results for a zero divisor and
    // for 0x80000000 / -1 (on the cold path).
    enum class MulDiv { kMult, kMultu, kDiv, kDivu };
    void multiplyOrDivide(MulDiv f, std::uint32_t s, std::uint32_t t);

    // --- Loads and stores --------------------------------------------------------------------
    // eax := rs + offset.
    void address(std::uint32_t w);
    Xbyak::Address pageEntry(const Xbyak::Reg64& index, const void* table);

    // A load of `how` into rt (LWC1: into its FPU register, by the physical address).
    enum class Load { kByte, kByteUnsigned, kHalf, kHalfUnsigned, kWord, kWordToFpu };
    void loadInsn(std::uint32_t w, Load how);

    // A store: written straight into its host page when the store blocks (SW, SWC1) or the
    // store map (SB, SH) let it, through its helper otherwise (after which the block leaves for
    // `next` when the helper asks). Both ways mark the written block first, as the helpers'
    // notification does. The step counts stay pending on the fast paths.
    void store(std::uint32_t w, const Next& next);
    void storeWord(std::uint32_t w, const Next& next);
    void storeByteOrHalf(std::uint32_t w, const Next& next);
    // Writes rt (SWC1: its FPU register's low word) at `to`, sized by the store.
    void storeValue(std::uint32_t w, const Xbyak::Address& to);
    // The slow way: the registers in `dirty` written back and the `pending` counts added for the
    // helper; back at `back` unless the helper asks to leave.
    void storeThroughHelper(std::uint32_t w, const Next& next, std::uint32_t dirty,
                            std::uint32_t pending, const std::vector<const AccessRun*>& live,
                            bool strided, const Xbyak::Label& back);
    // A load through a stepping pointer: one instruction from the biased host pointer.
    void stridedLoad(std::uint32_t w, Load how, const Stride& st);

    // --- Branches ----------------------------------------------------------------------------
    // Compares the branch's operands (from their words in memory when `fromMemory`, as after a
    // helper) and returns the condition under which it is taken.
    Cond compare(std::uint32_t w, bool fromMemory);
    void jumpIf(Cond c, const Xbyak::Label& to);
    static Cond opposite(Cond c);
    void setIf(Cond c, const Xbyak::Address& to);
    void cmovCond(Cond c, const Xbyak::Reg32& to, const Xbyak::Reg32& from);

    // Ends the block at both outcomes of a branch whose flags `c` tests; the registers changed
    // so far are written back on each path.
    void leaveEither(Cond c, std::uint32_t taken, std::uint32_t notTaken);

    // JR's and JALR's way on, the target in `target`: straight into the body of the predicted
    // block when the target is the predicted one (patched by the loop, see predictExit), else
    // into the body of the block at the target when there is one (an inline lookup; its entry
    // test keeps the limit, as for a linked exit), back to the loop otherwise. A site with no
    // prediction yet goes back to the loop once its lookup found a block or none, for the loop to
    // predict the block it enters.
    void jumpToTarget(const Xbyak::Operand& target);

    void branch(const Insn& b, const Insn& slot);

    // Leaves the block for `taken` when the flags meet `c` (the registers changed so far written
    // back on that way) and goes on otherwise; with `join`, jumps to that step of the block
    // instead of leaving.
    void leaveIf(Cond c, std::uint32_t taken, std::optional<std::size_t> join);

    // The step of the block, further on than the slot, that side exit `b` branches to.
    std::optional<std::size_t> ahead(const Insn& b) const;

    // A conditional branch among the block's steps (see BlockScan): taken, the block leaves at
    // its target after the slot; not taken, it goes on at the fall-through, the registers still
    // in host registers.
    void sideExit(const Insn& b, const Insn& slot);

    // --- Floating point (EmitFloat.cpp) --------------------------------------------------------
    // COP1 arithmetic with the interpreter's bits (see EmitFloat.cpp): one emitter per
    // instruction.
    // The low word of FPU register n, and the whole slot.
    Xbyak::Address fpr(std::uint32_t n) const {
        return dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(n & 31))];
    }
    Xbyak::Address fprSlot(std::uint32_t n) const {
        return qword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(n & 31))];
    }
    Xbyak::Address scratch(int k) const {
        return qword[rbp + static_cast<std::int32_t>(offsetof(Tables, floatScratch) + 8 * k)];
    }
    // Emits `variant(fr)` for the Status.FR the machine has now, and the other one on the cold
    // path, chosen by a test of Status.FR where the instruction runs.
    void withFr(const std::function<void(bool)>& variant);
    // The double in register n (the pair n, n+1 when !fr) as a memory operand: with FR = 0 it
    // is put together in scratch(k) first.
    Xbyak::Address readDouble(std::uint32_t n, bool fr, int k);
    // Register n's double := rax, as writeDouble stores it.
    void writeDoubleRax(std::uint32_t n, bool fr);
    // Register n's double := the x87 top of stack, popped.
    void popDouble(std::uint32_t n, bool fr);
    // rax := the NaN result of an operation on the doubles at a and b (see COP1.cpp).
    void nanResultD(const Xbyak::Address& a, const Xbyak::Address& b);
    // eax := eax made quiet when it is a signalling NaN.
    void quietenS();

    enum class Sse { kAdd, kSub, kMul, kDiv };
    void arithS(std::uint32_t w, Sse op);
    void arithD(std::uint32_t w, Sse op);
    void emitAddS(std::uint32_t w, const Next& next);
    void emitSubS(std::uint32_t w, const Next& next);
    void emitMulS(std::uint32_t w, const Next& next);
    void emitDivS(std::uint32_t w, const Next& next);
    void emitMovS(std::uint32_t w, const Next& next);
    void emitNegS(std::uint32_t w, const Next& next);
    void emitTruncWS(std::uint32_t w, const Next& next);
    void emitCvtDS(std::uint32_t w, const Next& next);
    void emitAddD(std::uint32_t w, const Next& next);
    void emitSubD(std::uint32_t w, const Next& next);
    void emitMulD(std::uint32_t w, const Next& next);
    void emitDivD(std::uint32_t w, const Next& next);
    void emitCvtSD(std::uint32_t w, const Next& next);
    void emitTruncWD(std::uint32_t w, const Next& next);
    void emitCvtSW(std::uint32_t w, const Next& next);
    void emitCvtDW(std::uint32_t w, const Next& next);
};
}  // namespace recompiler
