// GdbServer: the protocol side of serving a client, and the runs between its commands.
#include "debugger/GdbServer.h"

#include "debugger/BreakControl.h"
#include "debugger/History.h"

namespace gdb {

std::string Server::packet(std::string_view payload) {
    lastSent_ = framePacket(payload);
    return lastSent_;
}

std::string Server::stopPacket(const Stop& stop) { return packet(session_.stopReply(stop)); }

Action Server::receive(const Incoming& in, std::string& send) {
    send.clear();
    using Kind = Incoming::Kind;
    switch (in.kind) {
        case Kind::kAck:
            return Action::kNone;
        case Kind::kNack:
            send = lastSent_;
            return Action::kNone;
        case Kind::kBadChecksum:
        case Kind::kTooLong:
            send = "-";
            return Action::kNone;
        case Kind::kInterrupt:
            // The machine already holds: the stop this asked for has been reported.
            return Action::kNone;
        case Kind::kPacket:
            break;
    }
    if (!session_.noAck()) send = "+";
    const Reply reply = session_.handle(in.payload);
    switch (reply.action) {
        case Action::kNone:
        case Action::kDetach:
            send += packet(reply.payload);
            break;
        case Action::kKill:
        case Action::kContinue:
        case Action::kStep:
        case Action::kReverseStep:
        case Action::kReverseContinue:
            break;
    }
    return reply.action;
}

StopReason Server::run(Action action, Stop& stop) {
    // What the debugger changed is where replays must start from.
    if (session_.changes() != changesCheckpointed_) {
        history::checkpointHere();
        changesCheckpointed_ = session_.changes();
    }
    stop = {};
    StopReason reason = StopReason::kBreak;
    if (action == Action::kReverseStep || action == Action::kReverseContinue) {
        const history::Result r =
            action == Action::kReverseStep ? history::reverseStep() : history::reverseContinue();
        switch (r.kind) {
            case history::Result::Kind::kMoved:
                if (r.reason == breakctl::HoldReason::kWatch)
                    stop = {Stop::Kind::kWatch, r.watchAddress};
                break;
            case history::Result::Kind::kBegin:
                stop = {Stop::Kind::kHistoryBegin};
                break;
            case history::Result::Kind::kInterrupted:
                reason = StopReason::kStopRequest;
                break;
        }
    } else {
        if (action == Action::kStep) breakctl::requestStep();
        // Holds for checkpoints only take one and go on.
        for (;;) {
            reason = breakctl::runDebugLoop();
            if (reason != StopReason::kBreak) break;
            history::noteHold();
            if (breakctl::holdReason() != breakctl::HoldReason::kCheckpoint) break;
        }
        if (reason == StopReason::kBreak && breakctl::holdReason() == breakctl::HoldReason::kWatch)
            stop = {Stop::Kind::kWatch, breakctl::watchHit()};
    }
    // Whatever the loop held for, the stop asked for has now happened: its request must not
    // stop the next run.
    loopControl.stopRequest.store(false);
    if (reason == StopReason::kStopRequest) stop = {Stop::Kind::kInterrupt};
    return reason;
}

}  // namespace gdb
