/*
 * Turns the one-byte codes found in NGAP and PFCP messages into names for display. NGAP codes
 * index straight into their table, while PFCP types are searched for in a list of pairs. Both
 * lookups answer with a view of a string literal, valid for the life of the program, or with an
 * empty view that leaves the fallback text to the caller.
 */
#include "web/api/protocol_names.h"

#include <array>

namespace nimbrel::web {
namespace {

// The position is the procedure code: 0 is AMFConfigurationUpdate, 21 NGSetup, 46
// UplinkNASTransport and 65 the last. Keep the order and append at the end; an entry inserted or
// removed in the middle would give each later code a wrong name.
constexpr std::array<std::string_view, 66> kNgapProcedures = {
    "AMFConfigurationUpdate",
    "AMFStatusIndication",
    "CellTrafficTrace",
    "DeactivateTrace",
    "DownlinkNASTransport",
    "DownlinkNonUEAssociatedNRPPaTransport",
    "DownlinkRANConfigurationTransfer",
    "DownlinkRANStatusTransfer",
    "DownlinkUEAssociatedNRPPaTransport",
    "ErrorIndication",
    "HandoverCancel",
    "HandoverNotification",
    "HandoverPreparation",
    "HandoverResourceAllocation",
    "InitialContextSetup",
    "InitialUEMessage",
    "LocationReportingControl",
    "LocationReportingFailureIndication",
    "LocationReport",
    "NASNonDeliveryIndication",
    "NGReset",
    "NGSetup",
    "OverloadStart",
    "OverloadStop",
    "Paging",
    "PathSwitchRequest",
    "PDUSessionResourceModify",
    "PDUSessionResourceModifyIndication",
    "PDUSessionResourceRelease",
    "PDUSessionResourceSetup",
    "PDUSessionResourceNotify",
    "PrivateMessage",
    "PWSCancel",
    "PWSFailureIndication",
    "PWSRestartIndication",
    "RANConfigurationUpdate",
    "RerouteNASRequest",
    "RRCInactiveTransitionReport",
    "TraceFailureIndication",
    "TraceStart",
    "UEContextModification",
    "UEContextRelease",
    "UEContextReleaseRequest",
    "UERadioCapabilityCheck",
    "UERadioCapabilityInfoIndication",
    "UETNLABindingRelease",
    "UplinkNASTransport",
    "UplinkNonUEAssociatedNRPPaTransport",
    "UplinkRANConfigurationTransfer",
    "UplinkRANStatusTransfer",
    "UplinkUEAssociatedNRPPaTransport",
    "WriteReplaceWarning",
    "SecondaryRATDataUsageReport",
    "UplinkRIMInformationTransfer",
    "DownlinkRIMInformationTransfer",
    "RetrieveUEInformation",
    "UEInformationTransfer",
    "RANCPRelocationIndication",
    "UEContextResume",
    "UEContextSuspend",
    "UERadioCapabilityIDMapping",
    "HandoverSuccess",
    "UplinkRANEarlyStatusTransfer",
    "DownlinkRANEarlyStatusTransfer",
    "AMFCPRelocationIndication",
    "ConnectionEstablishmentIndication",
};

// The code is stored beside its name because the types jump from 17 to 50, so position cannot
// stand for the code.
struct PfcpName {
  std::uint8_t type;
  std::string_view name;
};

// Order does not matter to the lookup, but types should stay unique, as the first match wins. The
// array size must grow with the list; too many rows for it do not compile.
constexpr std::array<PfcpName, 25> kPfcpMessages = {{
    {1, "Heartbeat Request"},
    {2, "Heartbeat Response"},
    {3, "PFD Management Request"},
    {4, "PFD Management Response"},
    {5, "Association Setup Request"},
    {6, "Association Setup Response"},
    {7, "Association Update Request"},
    {8, "Association Update Response"},
    {9, "Association Release Request"},
    {10, "Association Release Response"},
    {11, "Version Not Supported Response"},
    {12, "Node Report Request"},
    {13, "Node Report Response"},
    {14, "Session Set Deletion Request"},
    {15, "Session Set Deletion Response"},
    {16, "Session Set Modification Request"},
    {17, "Session Set Modification Response"},
    {50, "Session Establishment Request"},
    {51, "Session Establishment Response"},
    {52, "Session Modification Request"},
    {53, "Session Modification Response"},
    {54, "Session Deletion Request"},
    {55, "Session Deletion Response"},
    {56, "Session Report Request"},
    {57, "Session Report Response"},
}};

}  // namespace

// The bound is the table's size, so codes 66 to 255 give an empty view, which ngapSummary shows as
// "procedure 66" and so on.
std::string_view ngapProcedureName(std::uint8_t code) {
  return code < kNgapProcedures.size() ? kNgapProcedures[code] : std::string_view();
}

// A linear search is enough for a list this short. Types in the gap, such as 18, run through to
// the empty view.
std::string_view pfcpMessageName(std::uint8_t type) {
  for (const PfcpName& entry : kPfcpMessages) {
    if (entry.type == type) return entry.name;
  }
  return {};
}

}  // namespace nimbrel::web
