// The serial parameter record, its enumerations, the parameter set with its
// settings file ComData.cfg, and the flags saying what the settings dialog
// lets the user change.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum DatBitTag : int32_t { D_7 = 0, D_8 = 1 };
enum ParitaetTag : int32_t { NoParity = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum StopBitTag : int32_t { S_1 = 0, S1_5 = 1, S_2 = 2 };
enum BaudTag : int32_t {
    B__1200 = 0,
    B__2400 = 1,
    B__4800 = 2,
    B__9600 = 3,
    B_19200 = 4,
    B_38400 = 5,
    B_57600 = 6,
    B115200 = 7,
    B128000 = 8,
    B256000 = 9,
};
enum HandshakeTag : int32_t { NoHandshake = 0, RTS_CTS = 1, XonXoff = 2, VXO_XonXoff = 3 };
// Zero-based port index: Com__1 = 0 is COM1.
enum ComTag : int32_t {
    Com__1 = 0,
    Com__2 = 1,
    Com__3 = 2,
    Com__4 = 3,
    Com__5 = 4,
    Com__6 = 5,
    Com__7 = 6,
    Com__8 = 7,
    Com__9 = 8,
    Com_10 = 9,
    Com_11 = 10,
    Com_12 = 11,
    Com_13 = 12,
    Com_14 = 13,
    Com_15 = 14,
    Com_16 = 15,
    Com_17 = 16,
    Com_18 = 17,
    Com_19 = 18,
    Com_20 = 19,
    Com_21 = 20,
    Com_22 = 21,
    Com_23 = 22,
    Com_24 = 23,
    Com_25 = 24,
    Com_26 = 25,
    Com_27 = 26,
    Com_28 = 27,
    Com_29 = 28,
    Com_30 = 29,
    Com_31 = 30,
    Com_32 = 31,
    Com_33 = 32,
    Com_34 = 33,
    Com_35 = 34,
    Com_36 = 35,
    Com_37 = 36,
    Com_38 = 37,
    Com_39 = 38,
    Com_40 = 39,
    Com_41 = 40,
    Com_42 = 41,
    Com_43 = 42,
    Com_44 = 43,
    Com_45 = 44,
    Com_46 = 45,
    Com_47 = 46,
    Com_48 = 47,
    Com_49 = 48,
    Com_50 = 49,
    Com_51 = 50,
    Com_52 = 51,
    Com_53 = 52,
    Com_54 = 53,
    Com_55 = 54,
    Com_56 = 55,
    Com_57 = 56,
    Com_58 = 57,
    Com_59 = 58,
    Com_60 = 59,
    Com_61 = 60,
    Com_62 = 61,
    Com_63 = 62,
    Com_64 = 63,
    Com_65 = 64,
    Com_66 = 65,
    Com_67 = 66,
    Com_68 = 67,
    Com_69 = 68,
    Com_70 = 69,
    Com_71 = 70,
    Com_72 = 71,
    Com_73 = 72,
    Com_74 = 73,
    Com_75 = 74,
    Com_76 = 75,
    Com_77 = 76,
    Com_78 = 77,
    Com_79 = 78,
    Com_80 = 79,
    Com_81 = 80,
    Com_82 = 81,
    Com_83 = 82,
    Com_84 = 83,
    Com_85 = 84,
    Com_86 = 85,
    Com_87 = 86,
    Com_88 = 87,
    Com_89 = 88,
    Com_90 = 89,
    Com_91 = 90,
    Com_92 = 91,
    Com_93 = 92,
    Com_94 = 93,
    Com_95 = 94,
    Com_96 = 95,
    Com_97 = 96,
    Com_98 = 97,
    Com_99 = 98,
    Com100 = 99,
    Com101 = 100,
    Com102 = 101,
    Com103 = 102,
    Com104 = 103,
    Com105 = 104,
    Com106 = 105,
    Com107 = 106,
    Com108 = 107,
    Com109 = 108,
    Com110 = 109,
    Com111 = 110,
    Com112 = 111,
    Com113 = 112,
    Com114 = 113,
    Com115 = 114,
    Com116 = 115,
    Com117 = 116,
    Com118 = 117,
    Com119 = 118,
    Com120 = 119,
    Com121 = 120,
    Com122 = 121,
    Com123 = 122,
    Com124 = 123,
    Com125 = 124,
    Com126 = 125,
    Com127 = 126,
    Com128 = 127,
    Com129 = 128,
    Com130 = 129,
    Com131 = 130,
    Com132 = 131,
    Com133 = 132,
    Com134 = 133,
    Com135 = 134,
    Com136 = 135,
    Com137 = 136,
    Com138 = 137,
    Com139 = 138,
    Com140 = 139,
    Com141 = 140,
    Com142 = 141,
    Com143 = 142,
    Com144 = 143,
    Com145 = 144,
    Com146 = 145,
    Com147 = 146,
    Com148 = 147,
    Com149 = 148,
    Com150 = 149,
    Com151 = 150,
    Com152 = 151,
    Com153 = 152,
    Com154 = 153,
    Com155 = 154,
    Com156 = 155,
    Com157 = 156,
    Com158 = 157,
    Com159 = 158,
    Com160 = 159,
    Com161 = 160,
    Com162 = 161,
    Com163 = 162,
    Com164 = 163,
    Com165 = 164,
    Com166 = 165,
    Com167 = 166,
    Com168 = 167,
    Com169 = 168,
    Com170 = 169,
    Com171 = 170,
    Com172 = 171,
    Com173 = 172,
    Com174 = 173,
    Com175 = 174,
    Com176 = 175,
    Com177 = 176,
    Com178 = 177,
    Com179 = 178,
    Com180 = 179,
    Com181 = 180,
    Com182 = 181,
    Com183 = 182,
    Com184 = 183,
    Com185 = 184,
    Com186 = 185,
    Com187 = 186,
    Com188 = 187,
    Com189 = 188,
    Com190 = 189,
    Com191 = 190,
    Com192 = 191,
    Com193 = 192,
    Com194 = 193,
    Com195 = 194,
    Com196 = 195,
    Com197 = 196,
    Com198 = 197,
    Com199 = 198,
    Com200 = 199,
    Com201 = 200,
    Com202 = 201,
    Com203 = 202,
    Com204 = 203,
    Com205 = 204,
    Com206 = 205,
    Com207 = 206,
    Com208 = 207,
    Com209 = 208,
    Com210 = 209,
    Com211 = 210,
    Com212 = 211,
    Com213 = 212,
    Com214 = 213,
    Com215 = 214,
    Com216 = 215,
    Com217 = 216,
    Com218 = 217,
    Com219 = 218,
    Com220 = 219,
    Com221 = 220,
    Com222 = 221,
    Com223 = 222,
    Com224 = 223,
    Com225 = 224,
    Com226 = 225,
    Com227 = 226,
    Com228 = 227,
    Com229 = 228,
    Com230 = 229,
    Com231 = 230,
    Com232 = 231,
    Com233 = 232,
    Com234 = 233,
    Com235 = 234,
    Com236 = 235,
    Com237 = 236,
    Com238 = 237,
    Com239 = 238,
    Com240 = 239,
    Com241 = 240,
    Com242 = 241,
    Com243 = 242,
    Com244 = 243,
    Com245 = 244,
    Com246 = 245,
    Com247 = 246,
    Com248 = 247,
    Com249 = 248,
    Com250 = 249,
    Com251 = 250,
    Com252 = 251,
    Com253 = 252,
    Com254 = 253,
    Com255 = 254,
    Com256 = 255,
};

// One set of port settings; ComData.cfg holds exactly these 48 bytes
// (little-endian, see V24Parameter.cpp). Values read from a file are kept
// as they are; users of an enumeration check its range.
struct V24ParameterTag {
    DatBitTag DatenBits;
    ParitaetTag Paritaet;
    StopBitTag StopBits;
    BaudTag Baudrate;
    HandshakeTag Handshake;
    int32_t RXTimeOut; // ms, read total time-out, constant part
    int32_t TXTimeOut; // ms, write total time-out, constant part
    ComTag Schnittstelle;
    bool KeinNullZeichen;     // received NUL bytes are discarded
    bool KeinString;          // Read appends no terminating zero
    uint8_t Padding[2];       // carried unchanged through the file
    int32_t RXNotification;   // ms, reader pause after each data notification
    int32_t RXTimeOutproChar; // ms per byte, read total time-out multiplier
    int32_t TXTimeOutproChar; // ms per byte, write total time-out multiplier
};
static_assert(sizeof(V24ParameterTag) == 48, "ComData.cfg holds exactly one record");

constexpr int kV24RecordSize = 48;

// Bits per second of a BaudTag (0 for a value outside the table).
uint32_t BaudTagToRate(int32_t baud);

// The record as the file stores it, and back. FromBytes reads only the
// first n bytes (n <= 48) over the record; the rest keeps its values.
std::array<uint8_t, kV24RecordSize> V24ToBytes(const V24ParameterTag& record);
void V24FromBytes(V24ParameterTag& record, const uint8_t* data, size_t n);

class TV24Parameter
{
  public:
    TV24Parameter();

    // The record's fields under their own names.
    DatBitTag DatenBits() const { return FParameter.DatenBits; }
    void SetDatenBits(DatBitTag value) { FParameter.DatenBits = value; }

    // Copies the record; saves it to the file when streaming is on and the
    // file name from the last GetParameter has at least 4 characters.
    void SetParameter(const V24ParameterTag* record);
    // Remembers streamOn and fileName; with streamOn and a name of at least
    // 4 characters loads the file first. Returns the live record.
    V24ParameterTag* GetParameter(bool streamOn, const std::string& fileName);

    // 0, or -10 when the file could not be opened (a missing file is then
    // created from the record, which stays as it was).
    int LoadConfigFile(const std::string& name, V24ParameterTag* record);
    // 0, or -10 when the file could not be written. Writes the whole file
    // anew (temporary file + rename): an existing file longer than 48
    // bytes keeps its tail.
    int SaveConfigFile(const std::string& name, const V24ParameterTag* record);

    V24ParameterTag& Record() { return FParameter; }
    const V24ParameterTag& Record() const { return FParameter; }
    bool StreamOn() const { return FStreamOn; }
    const std::string& ConfigFile() const { return FConfigFile; }

  private:
    V24ParameterTag FParameter;
    bool FStreamOn = false;
    std::string FConfigFile;
};

// Index of each flag of TDlgParameter (the order the dialog reads them).
enum V24DlgFlag : int {
    DlgDatenBits = 0,
    DlgSchnittstelle,
    DlgParitaet,
    DlgStopBits,
    DlgBaudrate,
    DlgHandshake,
    DlgRXTimeOut,
    DlgRXTimeOutproChar,
    DlgRXNotification,
    DlgTXTimeOut,
    DlgTXTimeOutproChar,
    DlgKeinNullZeichen,
    DlgKeinString,
    DlgFlagCount
};

// Which settings the dialog lets the user change; all false at construction.
class TDlgParameter
{
  public:
    bool& operator[](int i) { return FFlags[static_cast<size_t>(i)]; }
    bool operator[](int i) const { return FFlags[static_cast<size_t>(i)]; }
    const bool* Flags() const { return FFlags.data(); }
    void SetFlags(const bool* flags)
    {
        for (size_t i = 0; i < FFlags.size(); ++i)
            FFlags[i] = flags[i];
    }

  private:
    std::array<bool, DlgFlagCount> FFlags{};
};
