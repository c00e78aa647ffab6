/*
 * Turns the link's failures, a port's failure to open and an answer's verdict into the fixed texts
 * the operator reads. The functions keep no state and do not depend on each other: each switches
 * on a kind or cause and fills in the details that came with it. A cause with optional details
 * names the most telling one present and falls back to a plain sentence.
 */
#include "app/core/link_texts.h"

#include <cstring>
#include <vector>

namespace {

const char* parityStatus(Parity parity)
{
    return parityWord(parity, "无校验", "偶校验", "奇校验");
}

// The mode as the operator set it, in Chinese.
std::string rs485ModeStatus(const Rs485Mode& mode)
{
    return "RS-485 模式（发送时 RTS 有效，发送后无效；发送前延时 " + std::to_string(mode.delayBeforeSend.count()) +
           " ms，发送后延时 " + std::to_string(mode.delayAfterSend.count()) + " ms）";
}

} // namespace

LinkFailureBox linkFailureBox(LinkFailure failure)
{
    // There is no default label, so a compiler can warn when a new enumerator has no case; the
    // return after the switch serves a value outside the enumeration.
    switch (failure) {
    case LinkFailure::EventNotMade:
        return {LinkBoxKind::Notice, "CreateEvent Error!"};
    case LinkFailure::PortNotOpened:
        return {LinkBoxKind::Notice, "串口打开失败!"};
    case LinkFailure::WatchNotSwitched:
        return {LinkBoxKind::Notice, "SetCommMask Error !"};
    case LinkFailure::MonitorNotStarted:
        return {LinkBoxKind::Owned, "No CreateThread!"};
    case LinkFailure::WaiterNotMade:
        return {LinkBoxKind::Notice, "overlapped.Event Create Error !"};
    case LinkFailure::NotificationNotQueued:
        return {LinkBoxKind::Notice, "PostMessage Error !"};
    case LinkFailure::QueueStatusFailed:
    // Shares the text of the case above, so the box alone does not tell the two failures apart.
    case LinkFailure::BrokenWhileQueued:
        return {LinkBoxKind::Notice, "ClearCommError !"};
    case LinkFailure::ReadFailed:
        return {LinkBoxKind::Notice, "ReadFile Error!"};
    case LinkFailure::WriteFailed:
        return {LinkBoxKind::Information, "发送数据出错"};
    }
    return {LinkBoxKind::Notice, "?"};
}

std::string openFailureStatus(const OpenFailure& failure)
{
    const std::string prefix = "打开 " + failure.path + " 失败：";
    switch (failure.cause) {
    case OpenFailure::Cause::None:
        // No cause means no message at all, not even the prefix.
        return {};
    case OpenFailure::Cause::NoSuchDevice:
        return prefix + "设备不存在";
    case OpenFailure::Cause::NoPermission:
        // The group comes first because joining it is something the user can do; the owner is
        // named only when no group is given.
        if (!failure.group.empty())
            return prefix + "没有权限，设备属于 " + failure.group + " 组，请将用户加入该组后重新登录";
        if (!failure.owner.empty())
            return prefix + "没有权限，设备仅供其所有者 " + failure.owner + " 使用";
        return prefix + "没有权限";
    case OpenFailure::Cause::Busy:
        // A single named holder wins over the list of processes that have the port open.
        if (!failure.holder.empty())
            return prefix + "端口被 " + failure.holder + " 占用";
        if (!failure.users.empty())
            return prefix + "端口被占用，打开它的进程：" + joined(failure.users, "、");
        return prefix + "端口被占用";
    case OpenFailure::Cause::NotSerialPort:
        return prefix + "不是串口";
    case OpenFailure::Cause::LineRefused: {
        const LineSettings& asked = failure.askedLine;
        const std::string speed = std::to_string(asked.baud) + " bit/s";
        if (!failure.lineReadBack)
            return prefix + "无法将线路设为 " + speed + " " + framingName(asked);
        const LineSettings& got = *failure.lineReadBack;
        // A speed of 0 stands for settings that could not be read back, so comparing them field by
        // field would report false differences.
        if (got.baud == 0)
            return prefix + "设为 " + speed + " " + framingName(asked) + " 后读不出线路设置";
        std::vector<std::string> differences;
        // The speed goes through speedTaken instead of a plain comparison, while parity and stop
        // bits must match exactly. Each mismatch adds a clause: 2 stop bits asked and 1 read back
        // gives "线路停止位为 1 位，不是所设的 2 位".
        if (!speedTaken(asked.baud, got.baud))
            differences.push_back("线路速率为 " + std::to_string(got.baud) + " bit/s，不是所设的 " + speed);
        if (got.parity != asked.parity)
            differences.push_back(std::string("线路为") + parityStatus(got.parity) + "，不是所设的" +
                                  parityStatus(asked.parity));
        if (got.stopBits != asked.stopBits)
            differences.push_back("线路停止位为 " + std::to_string(got.stopBits) + " 位，不是所设的 " +
                                  std::to_string(asked.stopBits) + " 位");
        return prefix + joined(differences, "；");
    }
    case OpenFailure::Cause::Rs485Refused:
        // Error 0 means that no call failed but the mode read back differs, so there is no system
        // text to add.
        if (failure.error == 0)
            return prefix + "驱动未采用 " + rs485ModeStatus(failure.rs485Asked) + "，读回的设置不同";
        return prefix + "驱动拒绝了 " + rs485ModeStatus(failure.rs485Asked) + "：" + std::strerror(failure.error);
    case OpenFailure::Cause::BadStreamName:
        return prefix + "不是可用的网络端口（" + failure.detail + "）";
    case OpenFailure::Cause::NotConnected:
        return prefix + "无法连接（" + failure.detail + "）";
    case OpenFailure::Cause::Other:
        // Leaves the switch for the system's own text of the error number below.
        break;
    }
    return prefix + std::strerror(failure.error);
}

std::string verdictStatus(const Verdict& verdict)
{
    switch (verdict.kind) {
    case Verdict::Kind::Ok:
        return "应答正确";
    case Verdict::Kind::CrcError:
        return "CRC校验错误";
    case Verdict::Kind::Exception:
        return "设备返回异常 " + std::to_string(verdict.code) + "（" + exceptionName(verdict.code) + "）";
    case Verdict::Kind::NoReply:
        return "无应答";
    case Verdict::Kind::Partial:
        // An expected length of 0 means the length is unknown, so only the received count is
        // shown; 5 bytes of 9 read "收到 5 / 9 字节".
        if (verdict.expected > 0)
            return "应答不完整（收到 " + std::to_string(verdict.received) + " / " + std::to_string(verdict.expected) +
                   " 字节）";
        return "应答不完整（收到 " + std::to_string(verdict.received) + " 字节）";
    case Verdict::Kind::OtherAddress:
        // For this kind code holds the answering address, whereas for Exception it holds the
        // exception code.
        return "应答来自地址 " + std::to_string(verdict.code);
    case Verdict::Kind::Malformed:
        return "应答格式错误";
    case Verdict::Kind::Collision:
        return "线路冲突";
    }
    return "?";
}
