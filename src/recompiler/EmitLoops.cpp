// Translator: stepping pointers in blocks that loop on themselves (see Translator::Stride).
#if defined(__x86_64__)

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "memory/memory.h"
#include "recompiler/Recompiler.h"
#include "recompiler/Translator.h"

namespace recompiler {
using field::rs;
using field::rt;
using field::simm;

namespace {
std::uint64_t steppingLoops = 0;  // blocks translated with stepping pointers
constexpr std::int32_t kPageSpan = 0x10000;
constexpr std::int32_t kBlockSpan = 1 << kStoreBlockShift;
// A pointer leaves its window at most every 64th pass, and a window is at most an eighth of
// its page or block, so looking the windows up again costs little beside the passes.
constexpr std::int32_t kMaxStepShare = 64;
constexpr std::int32_t kMaxWindowShare = 8;

// A store's window lies in one 4 KiB store block, a load's in one page.
std::int32_t spanOf(bool store) { return store ? kBlockSpan : kPageSpan; }

std::int32_t biasOffset(std::size_t k) {
    return static_cast<std::int32_t>(offsetof(Tables, strideBias) + 8 * k);
}
std::int32_t limitOffset(std::size_t k) {
    return static_cast<std::int32_t>(offsetof(Tables, strideLimit) + 4 * k);
}
}  // namespace

namespace {
// Whether the block's steps fit the space a block may take twice over (the version with
// stepping pointers and the plain one), by a bound on the bytes each kind of instruction takes
// with its paths out of line: COP1 arithmetic on the x87 unit with its other Status.FR variant
// and NaN paths is the largest (26 D operations take 9.3 KB in one version), a store's way
// through its helper writes back and reloads every host register.
bool fitsTwice(const BlockScan& s) {
    std::size_t bytes = 1024;  // the frame, the entry, the lookups, the loop-back
    auto add = [&bytes](const Insn& i) {
        switch (i.kind) {
            case Kind::kFloat:
                bytes += 450;
                return;
            case Kind::kStore:
                bytes += 400;
                return;
            case Kind::kBranch:
                bytes += 300;
                return;
            default:
                bytes += 150;
                return;
        }
    };
    for (const Insn& i : s.steps) add(i);
    if (s.end == BlockScan::End::kBranch) {
        add(s.last);
        add(s.slot);
    }
    return 2 * bytes <= kMaxBlockBytes;
}
}  // namespace

void Translator::planStrides(const BlockScan& s) {
    strides_.clear();
    if (bias_ == 0 || idle_ || s.end == BlockScan::End::kWholeStep || !fitsTwice(s)) return;
    // The block in order: its steps (side exits with their slots), then the final branch and
    // its slot; `skippable` marks the steps a side exit's taken way jumps over within the block.
    struct At {
        const Insn* i;
        bool likelySlot;
    };
    std::vector<At> order;
    std::vector<bool> skippable(s.steps.size() + 2, false);
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        const Insn& i = s.steps[k];
        order.push_back({&i, false});
        if (i.kind != Kind::kBranch) continue;
        order.push_back({&s.steps[k + 1], instr::infoOf(i.w).facts.likely});
        if (const auto j = ahead(i)) {
            for (std::size_t m = k + 2; m < *j; ++m) skippable[m] = true;
        }
        ++k;
    }
    if (s.end == BlockScan::End::kBranch) {
        order.push_back({&s.last, false});
        order.push_back({&s.slot, instr::infoOf(s.last.w).facts.likely});
    }
    for (const At& a : order) {
        if (a.i->kind == Kind::kHandler || a.i->kind == Kind::kWholeStep) return;
    }
    auto accessSpace = [](const Insn& i) -> std::optional<Stride::Space> {
        const instr::Info& info = instr::infoOf(i.w);
        if (i.kind == Kind::kLoad) {
            return info.handler == opLwc1 ? Stride::Space::kPhysical : Stride::Space::kVirtual;
        }
        if (i.kind == Kind::kStore && info.facts.physicalStore) return Stride::Space::kStore;
        return std::nullopt;
    };
    for (std::uint32_t n = 1; n < 32; ++n) {
        // The one writer: ADDIU n, n, step, on every way through the block that goes past it.
        std::size_t writer = order.size();
        int writers = 0;
        for (std::size_t p = 0; p < order.size(); ++p) {
            if ((regUse(*order[p].i).writes >> n) & 1) {
                ++writers;
                writer = p;
            }
        }
        if (writers != 1) continue;
        const Insn& add = *order[writer].i;
        const std::int32_t step = static_cast<std::int32_t>(simm(add.w));
        if (instr::infoOf(add.w).handler != opAddiu || rs(add.w) != n || rt(add.w) != n ||
            step == 0 || step % 4 != 0 || order[writer].likelySlot ||
            (writer < skippable.size() && skippable[writer])) {
            continue;
        }
        for (const Stride::Space space :
             {Stride::Space::kVirtual, Stride::Space::kPhysical, Stride::Space::kStore}) {
            Stride st{n, space, step, 0, 0, 0, -1};
            for (std::size_t p = 0; p < order.size(); ++p) {
                const Insn& i = *order[p].i;
                if (rs(i.w) != n || accessSpace(i) != space) continue;
                const std::int32_t offset =
                    (static_cast<std::int32_t>(simm(i.w)) + (p > writer ? step : 0)) & ~3;
                st.low = st.accesses == 0 ? offset : std::min(st.low, offset);
                st.high = st.accesses == 0 ? offset + 3 : std::max(st.high, offset + 3);
                ++st.accesses;
            }
            if (st.accesses == 0) continue;
            // The window reaches a step beyond the pointer the way it goes, so that the value
            // after the step cannot wrap around the address space while the window admits it.
            if (step > 0) {
                st.high = std::max(st.high, step);
            } else {
                st.low = std::min(st.low, step);
            }
            const std::int32_t span = spanOf(space == Stride::Space::kStore);
            if (std::abs(step) > span / kMaxStepShare ||
                st.high - st.low + 1 > span / kMaxWindowShare) {
                continue;
            }
            strides_.push_back(st);
        }
    }
    // The most used first, as many as the pool can spare.
    std::stable_sort(strides_.begin(), strides_.end(),
                     [](const Stride& a, const Stride& b) { return a.accesses > b.accesses; });
    if (strides_.size() > kMaxStrides) strides_.resize(kMaxStrides);
    reserved_ = strides_.size();
    // Side exits never go back to the start: a pass that goes round again has run every
    // pointer's ADDIU once (one writer, on every way past it, none in a likely slot).
    lockstep_ = strides_.size() >= 2;
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        if (s.steps[k].kind != Kind::kBranch) continue;
        if (branchCanReach(s.steps[k], start_)) lockstep_ = false;
        ++k;
    }
}

void Translator::fitStrides(const BlockScan& s) {
    if (strides_.empty()) return;
    allocate(s);
    const auto uncached = [this](const Stride& st) { return !cached(st.base); };
    if (std::any_of(strides_.begin(), strides_.end(), uncached)) {
        strides_.erase(std::remove_if(strides_.begin(), strides_.end(), uncached), strides_.end());
        // A smaller reserve keeps every base cached that was: the allocation takes the same
        // registers first.
        reserved_ = strides_.size();
        allocate(s);
    }
    std::array<bool, std::size(kPool)> taken{};
    for (std::uint32_t n = 1; n < 32; ++n) {
        if (host_[n] >= 0) taken[static_cast<std::size_t>(host_[n])] = true;
    }
    std::size_t g = 0;
    for (Stride& st : strides_) {
        while (taken[g]) ++g;
        st.reg = static_cast<int>(g);
        taken[g] = true;
    }
    if (!strides_.empty()) ++steppingLoops;
}

std::uint64_t steppingLoopsTranslated() { return steppingLoops; }

void Translator::weighBranchOperands(const BlockScan& s, std::array<int, 32>& uses) {
    auto weigh = [&uses](const Insn& i) {
        if (i.kind != Kind::kBranch) return;
        const std::uint32_t reads = regUse(i).reads;
        // Only a register already worth a host register: which are worth one stays as it was.
        for (std::uint32_t n = 1; n < 32; ++n) {
            if (((reads >> n) & 1) && uses[n] >= 2) ++uses[n];
        }
    };
    for (const Insn& i : s.steps) weigh(i);
    if (s.end == BlockScan::End::kBranch) weigh(s.last);
}

const Translator::Stride* Translator::strideOf(std::uint32_t w) const {
    if (!fastPass_) return nullptr;
    const instr::Info& info = instr::infoOf(w);
    Stride::Space space = Stride::Space::kStore;
    if (info.stores()) {
        if (!info.facts.physicalStore) return nullptr;
    } else {
        space = info.handler == opLwc1 ? Stride::Space::kPhysical : Stride::Space::kVirtual;
    }
    for (const Stride& st : strides_) {
        if (st.base == rs(w) && st.space == space) return &st;
    }
    return nullptr;
}

void Translator::hoistStrides() {
    Xbyak::Label& across = labels_.emplace_back();  // a window across an edge: one plain pass
    Xbyak::Label& plain = labels_.emplace_back();   // the plain version until the block leaves
    L(hoist_);
    for (const Stride& st : strides_) {
        const std::size_t k = strideIndex(st);
        const std::int32_t span = spanOf(st.space == Stride::Space::kStore);
        const Xbyak::Reg64 bias(kPool[st.reg]);
        // rax := the pointer, rcx := the start of its window's page or block (64-bit, exact).
        mov(eax, hreg(st.base));
        test(Xbyak::util::al, 3);
        jnz(plain, T_NEAR);
        lea(rcx, ptr[rax + (st.step > 0 ? st.low : st.high)]);
        and_(rcx, -span);
        mov(rdx, rcx);
        shr(rdx, 32);
        jnz(across, T_NEAR);  // below 0 or past the address space's end
        // rdx := the last loop-top value the window admits: going up, the window's high end
        // at the region's last byte; going down, its low end at the region's first.
        if (st.step > 0) {
            lea(rdx, ptr[rcx + (span - 1 - st.high)]);
            cmp(rax, rdx);
            jg(across, T_NEAR);
        } else {
            lea(rdx, ptr[rcx - st.low]);
            cmp(rax, rdx);
            jl(across, T_NEAR);
        }
        mov(dword[rbp + limitOffset(k)], edx);
        mov(edx, ecx);
        switch (st.space) {
            case Stride::Space::kVirtual:
                shr(edx, 16);
                mov(bias, pageEntry(rdx, pageTable));
                sub(bias, rcx);
                break;
            case Stride::Space::kPhysical:
                and_(edx, static_cast<std::int32_t>(mem::kPhysicalMask));
                shr(edx, 16);
                mov(bias, pageEntry(rdx, pageTable));
                sub(bias, rcx);
                break;
            case Stride::Space::kStore:
                // The block's entry is its host address minus its physical address; the guest
                // address's top three bits are the physical one's difference.
                and_(edx, static_cast<std::int32_t>(mem::kPhysicalMask));
                shr(edx, kStoreBlockShift);
                mov(byte[rbp + rdx + disp(writtenBlocks)], 1);
                mov(bias, qword[rbp + rdx * 8 +
                                static_cast<std::int32_t>(offsetof(Tables, storeBlocks))]);
                test(bias, bias);
                jz(plain, T_NEAR);
                and_(ecx, static_cast<std::int32_t>(~mem::kPhysicalMask));
                sub(bias, rcx);
                break;
        }
        mov(qword[rbp + biasOffset(k)], bias);
    }
    if (lockstep_) {
        // The passes each window admits: (limit - pointer) / step, the fewest of them; the
        // first pointer's limit becomes its value after that many passes.
        const std::int32_t passes = static_cast<std::int32_t>(offsetof(Tables, stridePasses));
        mov(dword[rbp + passes], -1);
        for (const Stride& st : strides_) {
            Xbyak::Label& more = labels_.emplace_back();
            if (st.step > 0) {
                mov(eax, dword[rbp + limitOffset(strideIndex(st))]);
                sub(eax, hreg(st.base));
            } else {
                mov(eax, hreg(st.base));
                sub(eax, dword[rbp + limitOffset(strideIndex(st))]);
            }
            xor_(edx, edx);
            mov(ecx, std::abs(st.step));
            div(ecx);
            cmp(eax, dword[rbp + passes]);
            jae(more, T_NEAR);
            mov(dword[rbp + passes], eax);
            L(more);
        }
        const Stride& first = strides_.front();
        mov(eax, dword[rbp + passes]);
        imul(eax, eax, first.step);
        add(eax, hreg(first.base));
        mov(dword[rbp + limitOffset(0)], eax);
    }
    jmp(top_, T_NEAR);
    cold_.push_back([this, &across, &plain] {
        L(across);
        mov(byte[rbp + offsetof(Tables, strideRetry)], 1);
        jmp(plainTop_, T_NEAR);
        L(plain);
        mov(byte[rbp + offsetof(Tables, strideRetry)], 0);
        jmp(plainTop_, T_NEAR);
    });
}

void Translator::stridedLoad(std::uint32_t w, Load how, const Stride& st) {
    const auto offset = static_cast<std::int32_t>(simm(w));
    const Xbyak::RegExp at = Xbyak::Reg64(kPool[st.reg]) + hreg(st.base).cvt64();
    const bool toFpu = how == Load::kWordToFpu;
    const Xbyak::Reg32 r = toFpu ? eax : target(rt(w));
    // The pointer is word aligned: the lane's XOR changes only the offset's low bits.
    switch (how) {
        case Load::kByte:
            movsx(r, byte[at + (offset ^ static_cast<std::int32_t>(kByteLane))]);
            break;
        case Load::kByteUnsigned:
            movzx(r, byte[at + (offset ^ static_cast<std::int32_t>(kByteLane))]);
            break;
        case Load::kHalf:
            movsx(r, word[at + ((offset & ~1) ^ static_cast<std::int32_t>(kHalfLane))]);
            break;
        case Load::kHalfUnsigned:
            movzx(r, word[at + ((offset & ~1) ^ static_cast<std::int32_t>(kHalfLane))]);
            break;
        case Load::kWord:
        case Load::kWordToFpu:
            mov(r, dword[at + (offset & ~3)]);
            break;
    }
    if (toFpu) {
        mov(fpr(rt(w)), eax);
    } else {
        commit(rt(w), r);
    }
}

const Insn* Translator::testedStep(const BlockScan& s) {
    if (s.end != BlockScan::End::kBranch || s.steps.empty()) return nullptr;
    const instr::Info& b = instr::infoOf(s.last.w);
    const bool withZero =
        (b.facts.branch == instr::Branch::kEq || b.facts.branch == instr::Branch::kNe) &&
        rt(s.last.w) == 0 && rs(s.last.w) != 0;
    if (!withZero || b.facts.likely || b.facts.links || instr::knownCondition(b, s.last.w)) {
        return nullptr;
    }
    const std::uint32_t n = rs(s.last.w);
    // What runs after the ADDIU until the branch (the steps after it and the slot) leaves n
    // alone and cannot leave the block or call a helper: an ALU instruction or a load.
    auto movable = [n](const Insn& i) {
        const RegUse u = regUse(i);
        return (i.kind == Kind::kSimple || i.kind == Kind::kLoad) &&
               (((u.reads | u.writes) >> n) & 1) == 0;
    };
    if (!movable(s.slot)) return nullptr;
    for (std::size_t k = s.steps.size(); k-- > 0;) {
        const Insn& i = s.steps[k];
        if (k > 0 && s.steps[k - 1].kind == Kind::kBranch) return nullptr;  // a slot
        if (i.kind == Kind::kSimple && instr::infoOf(i.w).handler == opAddiu && rs(i.w) == n &&
            rt(i.w) == n) {
            // Every way through the block runs it: no side exit before it jumps over it.
            for (std::size_t j = 0; j + 1 < k; ++j) {
                if (s.steps[j].kind == Kind::kBranch &&
                    instr::relativeTarget(s.steps[j].w, s.steps[j].at) > i.at) {
                    return nullptr;
                }
            }
            return &i;
        }
        if (!movable(i)) return nullptr;
    }
    return nullptr;
}

Cond Translator::countedTest(std::uint32_t w) {
    const std::uint32_t n = rs(w);
    // ADDIU n, n, step as one ADD: its zero flag is that of TEST n, n.
    with(n, [&](const auto& o) { add(o, static_cast<std::int32_t>(simm(testedStep_->w))); });
    if (cached(n)) dirty_ |= 1u << n;
    return instr::infoOf(w).facts.branch == instr::Branch::kEq ? Cond::kEq : Cond::kNe;
}

void Translator::carryCount(Join& j, bool keepFlags) {
    if (!j.pending) {
        j.pending = pending_;
        return;
    }
    const auto delta = static_cast<std::int32_t>(pending_ - *j.pending);
    if (delta != 0) {
        if (keepFlags) {
            lea(ebx, ptr[rbx + delta]);
        } else {
            add(ebx, delta);
        }
    }
    pending_ = *j.pending;
}

void Translator::arriveAtJoin(const Join& j) {
    if (!j.pending) {
        flushCount();
        return;
    }
    const auto delta = static_cast<std::int32_t>(pending_ - *j.pending);
    if (delta != 0) add(ebx, delta);
    pending_ = *j.pending;
}

void Translator::reloadStrides() {
    for (const Stride& st : strides_) {
        mov(Xbyak::Reg64(kPool[st.reg]), qword[rbp + biasOffset(strideIndex(st))]);
    }
}

void Translator::strideLoopBack() {
    const std::uint32_t pending = pending_, dirty = dirty_;
    pending_ = 0;
    auto addCount = [this, pending] {
        if (pending == 0) {
            test(ebx, ebx);
        } else {
            add(ebx, static_cast<std::int32_t>(pending));
        }
    };
    if (fastPass_) {
        // Past its window, a pointer's page or block is looked up again; the limit comes first.
        Xbyak::Label& past = labels_.emplace_back();
        for (const Stride& st : strides_) {
            if (lockstep_ && &st != &strides_.front()) break;  // its limit stands for all
            cmp(hreg(st.base), dword[rbp + limitOffset(strideIndex(st))]);
            if (st.step > 0) {
                ja(past, T_NEAR);
            } else {
                jb(past, T_NEAR);
            }
        }
        addCount();
        jl(top_, T_NEAR);
        leaveNow(fixedNext(start_), dirty);
        cold_.push_back([this, addCount, dirty, &past] {
            L(past);
            addCount();
            jl(hoist_, T_NEAR);
            leaveNow(fixedNext(start_), dirty);
        });
        return;
    }
    Xbyak::Label& leave = labels_.emplace_back();
    addCount();
    jge(leave, T_NEAR);
    cmp(byte[rbp + offsetof(Tables, strideRetry)], 0);
    jne(hoist_, T_NEAR);
    jmp(plainTop_, T_NEAR);
    L(leave);
    leaveNow(fixedNext(start_), dirty);
}
}  // namespace recompiler

#else

#include "recompiler/Recompiler.h"

std::uint64_t recompiler::steppingLoopsTranslated() { return 0; }

#endif
