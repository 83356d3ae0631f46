// The table of secrets and device addresses in HCI packets and pairing
// PDUs. Offsets and lengths are those of the HCI and Security Manager
// packets as the Bluetooth Core standard lays them out; each has been
// checked against an independent analyser's decoding of the packet.
// Arrayed parameters are laid out entry by entry ({BD_ADDR[0],
// Link_Key[0]}, {BD_ADDR[1], Link_Key[1]}, ...), as analysers decode them.
#include "hci_private_fields.h"

#include <algorithm>
#include <iterator>

namespace snifflog {

namespace {

// S and A shorten the kind column so each row of kRows stays on one line, and kNoEntries is the
// layout for packets whose parameters do not repeat per device or report.
constexpr FieldKind S = FieldKind::kSecret;
constexpr FieldKind A = FieldKind::kAddress;
constexpr EntryLayout kNoEntries = EntryLayout::kNone;

// The arguments come in a different order from PrivateField's members (name before kind, layout
// last so it can default), so each helper rebuilds the braces in declaration order: packet, code,
// layout, kind, offset, length, packet_name, field_name.
constexpr PrivateField cmd(uint16_t opcode, const char* name, FieldKind kind, uint8_t offset,
                           uint8_t length, const char* field, EntryLayout layout = kNoEntries) {
  return {PacketKind::kCommand, opcode, layout, kind, offset, length, name, field};
}
// The event code is one byte and widens into the 16-bit code member, so events and commands share
// one key column and one sort.
constexpr PrivateField evt(uint8_t code, const char* name, FieldKind kind, uint8_t offset,
                           uint8_t length, const char* field, EntryLayout layout = kNoEntries) {
  return {PacketKind::kEvent, code, layout, kind, offset, length, name, field};
}
// Offsets of kLeMeta rows count from the subevent code, which is itself the first parameter:
// target_of sets the base to the 2-byte event header, so offset 6 lands at body byte 8.
constexpr PrivateField le(uint8_t subevent, const char* name, FieldKind kind, uint8_t offset,
                          uint8_t length, const char* field, EntryLayout layout = kNoEntries) {
  return {PacketKind::kLeMeta, subevent, layout, kind, offset, length, name, field};
}
// Command Complete rows never repeat, so no layout is taken; offsets count from Status, which
// target_of places at body byte 5 (2 header bytes, then 3 bytes of packet count and opcode), so
// offset 1 is body byte 6.
constexpr PrivateField done(uint16_t opcode, const char* name, FieldKind kind, uint8_t offset,
                            uint8_t length, const char* field) {
  return {PacketKind::kCommandComplete, opcode, kNoEntries, kind, offset, length, name, field};
}

// A command whose first parameter is the remote device's address.
constexpr PrivateField addressed(uint16_t opcode, const char* name) {
  return cmd(opcode, name, A, 0, 6, "BD_ADDR");
}
// A command whose return parameters are Status and BD_ADDR.
constexpr PrivateField answered(uint16_t opcode, const char* name) {
  return done(opcode, name, A, 1, 6, "BD_ADDR");
}

// private_fields_of finds a packet's rows by binary search, so rows must stay sorted by packet
// kind, then code, and all rows of one packet must sit together. apply_rows reads the layout of a
// packet's first row only, so every row of one packet must carry the same layout.
constexpr PrivateField kRows[] = {
    // Link Control commands.
    addressed(0x0405, "Create_Connection"),
    addressed(0x0408, "Create_Connection_Cancel"),
    addressed(0x0409, "Accept_Connection_Request"),
    addressed(0x040A, "Reject_Connection_Request"),
    addressed(0x040B, "Link_Key_Request_Reply"),
    cmd(0x040B, "Link_Key_Request_Reply", S, 6, 16, "Link_Key"),
    addressed(0x040C, "Link_Key_Request_Negative_Reply"),
    addressed(0x040D, "PIN_Code_Request_Reply"),
    cmd(0x040D, "PIN_Code_Request_Reply", S, 7, 16, "PIN_Code"),
    addressed(0x040E, "PIN_Code_Request_Negative_Reply"),
    addressed(0x0419, "Remote_Name_Request"),
    addressed(0x041A, "Remote_Name_Request_Cancel"),
    addressed(0x0429, "Accept_Synchronous_Connection_Request"),
    addressed(0x042A, "Reject_Synchronous_Connection_Request"),
    addressed(0x042B, "IO_Capability_Request_Reply"),
    addressed(0x042C, "User_Confirmation_Request_Reply"),
    addressed(0x042D, "User_Confirmation_Request_Negative_Reply"),
    addressed(0x042E, "User_Passkey_Request_Reply"),
    cmd(0x042E, "User_Passkey_Request_Reply", S, 6, 4, "Numeric_Value"),
    addressed(0x042F, "User_Passkey_Request_Negative_Reply"),
    addressed(0x0430, "Remote_OOB_Data_Request_Reply"),
    cmd(0x0430, "Remote_OOB_Data_Request_Reply", S, 6, 16, "C"),
    cmd(0x0430, "Remote_OOB_Data_Request_Reply", S, 22, 16, "R"),
    addressed(0x0433, "Remote_OOB_Data_Request_Negative_Reply"),
    addressed(0x0434, "IO_Capability_Request_Negative_Reply"),
    addressed(0x043E, "Enhanced_Accept_Synchronous_Connection_Request"),
    addressed(0x043F, "Truncated_Page"),
    addressed(0x0440, "Truncated_Page_Cancel"),
    addressed(0x0445, "Remote_OOB_Extended_Data_Request_Reply"),
    cmd(0x0445, "Remote_OOB_Extended_Data_Request_Reply", S, 6, 16, "C_192"),
    cmd(0x0445, "Remote_OOB_Extended_Data_Request_Reply", S, 22, 16, "R_192"),
    cmd(0x0445, "Remote_OOB_Extended_Data_Request_Reply", S, 38, 16, "C_256"),
    cmd(0x0445, "Remote_OOB_Extended_Data_Request_Reply", S, 54, 16, "R_256"),
    // Controller and Baseband commands.
    addressed(0x0C0D, "Read_Stored_Link_Key"),
    cmd(0x0C11, "Write_Stored_Link_Key", A, 0, 6, "BD_ADDR", EntryLayout::kLinkKeys),
    cmd(0x0C11, "Write_Stored_Link_Key", S, 6, 16, "Link_Key", EntryLayout::kLinkKeys),
    addressed(0x0C12, "Delete_Stored_Link_Key"),
    // LE Controller commands.
    cmd(0x2005, "LE_Set_Random_Address", A, 0, 6, "Random_Address"),
    cmd(0x2006, "LE_Set_Advertising_Parameters", A, 7, 6, "Peer_Address"),
    cmd(0x200D, "LE_Create_Connection", A, 6, 6, "Peer_Address"),
    cmd(0x2011, "LE_Add_Device_To_Filter_Accept_List", A, 1, 6, "Address"),
    cmd(0x2012, "LE_Remove_Device_From_Filter_Accept_List", A, 1, 6, "Address"),
    cmd(0x2017, "LE_Encrypt", S, 0, 16, "Key"),
    cmd(0x2017, "LE_Encrypt", S, 16, 16, "Plaintext_Data"),
    cmd(0x2019, "LE_Enable_Encryption", S, 2, 8, "Random_Number"),
    cmd(0x2019, "LE_Enable_Encryption", S, 10, 2, "Encrypted_Diversifier"),
    cmd(0x2019, "LE_Enable_Encryption", S, 12, 16, "Long_Term_Key"),
    cmd(0x201A, "LE_Long_Term_Key_Request_Reply", S, 2, 16, "Long_Term_Key"),
    cmd(0x2027, "LE_Add_Device_To_Resolving_List", A, 1, 6, "Peer_Identity_Address"),
    cmd(0x2027, "LE_Add_Device_To_Resolving_List", S, 7, 16, "Peer_IRK"),
    cmd(0x2027, "LE_Add_Device_To_Resolving_List", S, 23, 16, "Local_IRK"),
    cmd(0x2028, "LE_Remove_Device_From_Resolving_List", A, 1, 6, "Peer_Identity_Address"),
    cmd(0x202B, "LE_Read_Peer_Resolvable_Address", A, 1, 6, "Peer_Identity_Address"),
    cmd(0x202C, "LE_Read_Local_Resolvable_Address", A, 1, 6, "Peer_Identity_Address"),
    cmd(0x2035, "LE_Set_Advertising_Set_Random_Address", A, 1, 6, "Random_Address"),
    cmd(0x2036, "LE_Set_Extended_Advertising_Parameters", A, 12, 6, "Peer_Address"),
    cmd(0x2043, "LE_Extended_Create_Connection", A, 3, 6, "Peer_Address"),
    cmd(0x2044, "LE_Periodic_Advertising_Create_Sync", A, 3, 6, "Advertiser_Address"),
    cmd(0x2047, "LE_Add_Device_To_Periodic_Advertiser_List", A, 1, 6, "Advertiser_Address"),
    cmd(0x2048, "LE_Remove_Device_From_Periodic_Advertiser_List", A, 1, 6, "Advertiser_Address"),
    cmd(0x204E, "LE_Set_Privacy_Mode", A, 1, 6, "Peer_Identity_Address"),
    cmd(0x2068, "LE_Create_BIG", S, 15, 16, "Broadcast_Code"),
    cmd(0x2069, "LE_Create_BIG_Test", S, 20, 16, "Broadcast_Code"),
    cmd(0x206B, "LE_BIG_Create_Sync", S, 4, 16, "Broadcast_Code"),

    // Events.
    evt(0x02, "Inquiry_Result", A, 0, 6, "BD_ADDR", EntryLayout::kInquiryResults),
    evt(0x03, "Connection_Complete", A, 3, 6, "BD_ADDR"),
    evt(0x04, "Connection_Request", A, 0, 6, "BD_ADDR"),
    evt(0x07, "Remote_Name_Request_Complete", A, 1, 6, "BD_ADDR"),
    evt(0x12, "Role_Change", A, 1, 6, "BD_ADDR"),
    evt(0x15, "Return_Link_Keys", A, 0, 6, "BD_ADDR", EntryLayout::kLinkKeys),
    evt(0x15, "Return_Link_Keys", S, 6, 16, "Link_Key", EntryLayout::kLinkKeys),
    evt(0x16, "PIN_Code_Request", A, 0, 6, "BD_ADDR"),
    evt(0x17, "Link_Key_Request", A, 0, 6, "BD_ADDR"),
    evt(0x18, "Link_Key_Notification", A, 0, 6, "BD_ADDR"),
    evt(0x18, "Link_Key_Notification", S, 6, 16, "Link_Key"),
    evt(0x22, "Inquiry_Result_with_RSSI", A, 0, 6, "BD_ADDR", EntryLayout::kInquiryResults),
    evt(0x2C, "Synchronous_Connection_Complete", A, 3, 6, "BD_ADDR"),
    evt(0x2F, "Extended_Inquiry_Result", A, 1, 6, "BD_ADDR"),
    evt(0x31, "IO_Capability_Request", A, 0, 6, "BD_ADDR"),
    evt(0x32, "IO_Capability_Response", A, 0, 6, "BD_ADDR"),
    evt(0x33, "User_Confirmation_Request", A, 0, 6, "BD_ADDR"),
    evt(0x34, "User_Passkey_Request", A, 0, 6, "BD_ADDR"),
    evt(0x35, "Remote_OOB_Data_Request", A, 0, 6, "BD_ADDR"),
    evt(0x36, "Simple_Pairing_Complete", A, 1, 6, "BD_ADDR"),
    evt(0x3B, "User_Passkey_Notification", A, 0, 6, "BD_ADDR"),
    evt(0x3B, "User_Passkey_Notification", S, 6, 4, "Passkey"),
    evt(0x3C, "Keypress_Notification", A, 0, 6, "BD_ADDR"),
    evt(0x3D, "Remote_Host_Supported_Features_Notification", A, 0, 6, "BD_ADDR"),

    // LE Meta events.
    le(0x01, "LE_Connection_Complete", A, 6, 6, "Peer_Address"),
    le(0x02, "LE_Advertising_Report", A, 2, 6, "Address", EntryLayout::kAdvertisingReports),
    le(0x05, "LE_Long_Term_Key_Request", S, 3, 8, "Random_Number"),
    le(0x05, "LE_Long_Term_Key_Request", S, 11, 2, "Encrypted_Diversifier"),
    le(0x09, "LE_Generate_DHKey_Complete", S, 2, 32, "DH_Key"),
    le(0x0A, "LE_Enhanced_Connection_Complete", A, 6, 6, "Peer_Address"),
    le(0x0A, "LE_Enhanced_Connection_Complete", A, 12, 6, "Local_Resolvable_Private_Address"),
    le(0x0A, "LE_Enhanced_Connection_Complete", A, 18, 6, "Peer_Resolvable_Private_Address"),
    le(0x0B, "LE_Directed_Advertising_Report", A, 2, 6, "Address", EntryLayout::kDirectedReports),
    le(0x0B, "LE_Directed_Advertising_Report", A, 9, 6, "Direct_Address",
       EntryLayout::kDirectedReports),
    le(0x0D, "LE_Extended_Advertising_Report", A, 3, 6, "Address", EntryLayout::kExtendedReports),
    le(0x0D, "LE_Extended_Advertising_Report", A, 17, 6, "Direct_Address",
       EntryLayout::kExtendedReports),
    le(0x0E, "LE_Periodic_Advertising_Sync_Established", A, 6, 6, "Advertiser_Address"),
    le(0x13, "LE_Scan_Request_Received", A, 3, 6, "Scanner_Address"),
    le(0x29, "LE_Enhanced_Connection_Complete", A, 6, 6, "Peer_Address"),
    le(0x29, "LE_Enhanced_Connection_Complete", A, 12, 6, "Local_Resolvable_Private_Address"),
    le(0x29, "LE_Enhanced_Connection_Complete", A, 18, 6, "Peer_Resolvable_Private_Address"),

    // Return parameters of Command Complete events.
    answered(0x0408, "Create_Connection_Cancel"),
    answered(0x040B, "Link_Key_Request_Reply"),
    answered(0x040C, "Link_Key_Request_Negative_Reply"),
    answered(0x040D, "PIN_Code_Request_Reply"),
    answered(0x040E, "PIN_Code_Request_Negative_Reply"),
    answered(0x041A, "Remote_Name_Request_Cancel"),
    answered(0x042B, "IO_Capability_Request_Reply"),
    answered(0x042C, "User_Confirmation_Request_Reply"),
    answered(0x042D, "User_Confirmation_Request_Negative_Reply"),
    answered(0x042E, "User_Passkey_Request_Reply"),
    answered(0x042F, "User_Passkey_Request_Negative_Reply"),
    answered(0x0430, "Remote_OOB_Data_Request_Reply"),
    answered(0x0433, "Remote_OOB_Data_Request_Negative_Reply"),
    answered(0x0434, "IO_Capability_Request_Negative_Reply"),
    answered(0x0440, "Truncated_Page_Cancel"),
    answered(0x0445, "Remote_OOB_Extended_Data_Request_Reply"),
    done(0x0C57, "Read_Local_OOB_Data", S, 1, 16, "C"),
    done(0x0C57, "Read_Local_OOB_Data", S, 17, 16, "R"),
    done(0x0C7D, "Read_Local_OOB_Extended_Data", S, 1, 16, "C_192"),
    done(0x0C7D, "Read_Local_OOB_Extended_Data", S, 17, 16, "R_192"),
    done(0x0C7D, "Read_Local_OOB_Extended_Data", S, 33, 16, "C_256"),
    done(0x0C7D, "Read_Local_OOB_Extended_Data", S, 49, 16, "R_256"),
    done(0x1009, "Read_BD_ADDR", A, 1, 6, "BD_ADDR"),
    done(0x2017, "LE_Encrypt", S, 1, 16, "Encrypted_Data"),
    done(0x2018, "LE_Rand", S, 1, 8, "Random_Number"),
    done(0x202B, "LE_Read_Peer_Resolvable_Address", A, 1, 6, "Peer_Resolvable_Address"),
    done(0x202C, "LE_Read_Local_Resolvable_Address", A, 1, 6, "Local_Resolvable_Address"),
};

// Only packet kind and code are compared, so all rows of one packet compare equal and equal_range
// returns all of them. Enum class values compare by their underlying value, so kinds sort in
// declaration order: kCommand, kEvent, kLeMeta, kCommandComplete.
constexpr bool row_before(const PrivateField& a, const PrivateField& b) {
  return a.packet != b.packet ? a.packet < b.packet : a.code < b.code;
}

// Checks each neighbouring pair at compile time; equal neighbours pass, so a packet may have
// several rows, but a row placed out of order stops the build instead of going unseen by the
// binary search.
constexpr bool rows_sorted() {
  for (size_t i = 1; i < sizeof(kRows) / sizeof(kRows[0]); ++i) {
    if (row_before(kRows[i], kRows[i - 1])) return false;
  }
  return true;
}
static_assert(rows_sorted(), "the rows are sorted by packet kind and code");

// Indexed by EntryLayout's value, so the shapes must follow the enum's order. For kLinkKeys the
// count sits at base+0, the first entry at base+1, and each entry is 22 bytes (6 + 16), so the
// second key's Link_Key starts at base+1+22+6 = base+29. Both inquiry layouts come to 14 bytes per
// entry. For kAdvertisingReports an entry is 10 fixed bytes plus the byte at entry+8: a data
// length of 5 puts the next report 15 bytes on.
constexpr EntryShape kShapes[] = {
    /* kNone */ {0, 0, 0, false, 0},
    // Num_Keys; BD_ADDR (6), Link_Key (16).
    /* kLinkKeys */ {0, 1, 22, false, 0},
    // Num_Responses; BD_ADDR (6), Page_Scan_Repetition_Mode, Reserved (2 or
    // 1), Class_Of_Device (3), Clock_Offset (2), RSSI (with RSSI only).
    /* kInquiryResults */ {0, 1, 14, false, 0},
    // Subevent, Num_Reports; Event_Type, Address_Type, Address (6),
    // Data_Length, Data, RSSI.
    /* kAdvertisingReports */ {1, 2, 10, true, 8},
    // Subevent, Num_Reports; Event_Type, Address_Type, Address (6),
    // Direct_Address_Type, Direct_Address (6), RSSI.
    /* kDirectedReports */ {1, 2, 16, false, 0},
    // Subevent, Num_Reports; Event_Type (2), Address_Type, Address (6),
    // Primary_PHY, Secondary_PHY, Advertising_SID, TX_Power, RSSI,
    // Periodic_Advertising_Interval (2), Direct_Address_Type,
    // Direct_Address (6), Data_Length, Data.
    /* kExtendedReports */ {1, 2, 24, true, 23},
};
// Compares the number of shapes with the last enumerator plus one, so a new layout needs its shape
// at the matching place in kShapes.
static_assert(sizeof(kShapes) / sizeof(kShapes[0]) ==
                  static_cast<size_t>(EntryLayout::kExtendedReports) + 1,
              "one shape per layout");

// Pairing PDUs, by code.
constexpr SmpField kSmpRows[] = {
    {0x03, S, 1, 16, "Pairing_Confirm", "Confirm_Value"},
    {0x04, S, 1, 16, "Pairing_Random", "Random_Value"},
    {0x06, S, 1, 16, "Encryption_Information", "Long_Term_Key"},
    {0x07, S, 1, 2, "Central_Identification", "EDIV"},
    {0x07, S, 3, 8, "Central_Identification", "Rand"},
    {0x08, S, 1, 16, "Identity_Information", "Identity_Resolving_Key"},
    {0x09, A, 2, 6, "Identity_Address_Information", "BD_ADDR"},
    {0x0A, S, 1, 16, "Signing_Information", "Signature_Key"},
    {0x0D, S, 1, 16, "Pairing_DHKey_Check", "DHKey_Check"},
};

// Each pairing row must end within kSmpPrivateSpan (17) bytes of the code byte. Pairing_Confirm
// reaches exactly 1 + 16 = 17, and Central_Identification's Rand reaches 3 + 8 = 11. The two
// uint8_t members are added as int, so the sum cannot wrap.
constexpr bool smp_rows_fit() {
  for (const SmpField& row : kSmpRows) {
    if (row.offset + row.length > kSmpPrivateSpan) return false;
  }
  return true;
}
static_assert(smp_rows_fit(), "every pairing field lies within the bytes masking looks at");

}  // namespace

// Returns the table itself, which has static storage, so the pointer stays valid for the life of
// the program. The count comes from the array's size, so it follows rows as they are added.
const PrivateField* all_private_fields(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

// Like all_private_fields: the static pairing table and its row count, in the order the table
// lists them.
const SmpField* all_smp_fields(size_t* count) {
  *count = sizeof(kSmpRows) / sizeof(kSmpRows[0]);
  return kSmpRows;
}

// The probe row sets only packet and code; its other members are never read, because the
// comparator looks at those two alone. For (kCommand, 0x0430) the range holds three rows: BD_ADDR,
// C and R.
const PrivateField* private_fields_of(PacketKind packet, uint16_t code, size_t* count) {
  const PrivateField key = {packet, code, kNoEntries, S, 0, 0, nullptr, nullptr};
  auto range = std::equal_range(std::begin(kRows), std::end(kRows), key,
                                [](const PrivateField& a, const PrivateField& b) {
                                  return row_before(a, b);
                                });
  *count = static_cast<size_t>(range.second - range.first);
  // A null pointer with a zero count when the packet has no row; redact returns before apply_rows,
  // which reads rows[0], whenever the count is 0.
  return *count > 0 ? range.first : nullptr;
}

// A linear scan over the small, unsorted pairing table. It returns the first matching row and
// counts every match, and the caller reads count consecutive rows from it, so rows with the same
// code must be adjacent. Code 0x07 gives 2 rows starting at EDIV; an unknown code gives null and
// 0.
const SmpField* smp_fields_of(uint8_t code, size_t* count) {
  const SmpField* first = nullptr;
  *count = 0;
  for (const SmpField& row : kSmpRows) {
    if (row.code != code) continue;
    if (first == nullptr) first = &row;
    ++*count;
  }
  return first;
}

// The enum value is the index: kDirectedReports (4) gives {1, 2, 16, false, 0}, meaning a count at
// base+1, entries from base+2, 16 bytes each, no data of their own.
const EntryShape& entry_shape(EntryLayout layout) { return kShapes[static_cast<size_t>(layout)]; }

}  // namespace snifflog
