// Writes a record exactly as the loader reads it at a given format version: the type
// byte, the common bytes the version carries, then the fields of the type's layout.
#include <cstring>

#include "description/container.h"
#include "description/records.h"

using namespace winapi;

namespace {

// Lengths from 3568 to 3823 have no length code; 3824 is the next length that has one.
constexpr DWORD FirstUncodedLength = 0xDF0;
constexpr DWORD FirstCodedAfterGap = 0xEF0;

int WriteU32(BufferedFile* file, DWORD value) {
    BYTE b[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                 static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
    return WriteDescriptionBlock(file, b, 4);
}

int WriteByte(BufferedFile* file, DWORD value) {
    return WriteDescriptionByte(file, static_cast<BYTE>(value));
}

// A counted text or block of n bytes. With pad set, a length in the gap without a code is
// written as 3824 bytes whose rest is zeros: a reader takes a text back up to its NUL and
// a registry block back at its ValueSize, so both read back unchanged.
int WriteCounted(BufferedFile* file, const void* bytes, DWORD n, DWORD v, bool pad) {
    if (!pad || v < LengthCodeFormat || n < FirstUncodedLength || n >= FirstCodedAfterGap) {
        BYTE code[3];
        if (EncodeLengthCode(n, v, code) == 0) return RecordBodyUncodable;
        return WriteDescriptionBytesForVersion(file, bytes, n, v) ? RecordBodyWritten : RecordBodyWriteFailed;
    }
    static const BYTE zeros[FirstCodedAfterGap - FirstUncodedLength] = {};
    BYTE code[3];
    int size = EncodeLengthCode(FirstCodedAfterGap, v, code);
    if (!WriteDescriptionBlock(file, code, static_cast<DWORD>(size)) || !WriteDescriptionBlock(file, bytes, n) ||
        !WriteDescriptionBlock(file, zeros, FirstCodedAfterGap - n))
        return RecordBodyWriteFailed;
    return RecordBodyWritten;
}

int WriteText(BufferedFile* file, const char* text, DWORD v, bool pad) {
    if (!text) text = "";
    return WriteCounted(file, text, static_cast<DWORD>(std::strlen(text)), v, pad);
}

// One field: RecordBodyWritten, RecordBodyWriteFailed or RecordBodyUncodable.
int WriteField(BufferedFile* file, const ActionRecord* r, BYTE field, DWORD v, bool pad) {
    auto done = [](int ok) { return ok ? RecordBodyWritten : RecordBodyWriteFailed; };
    switch (field) {
    case FieldOptions: return done(WriteByte(file, r->Options));
    case FieldParamByte: return done(WriteByte(file, r->Param));
    case FieldParamU32: return done(WriteU32(file, r->Param));
    case FieldValueTypeByte: return done(WriteByte(file, r->ValueType));
    case FieldValueTypeU32: return done(WriteU32(file, r->ValueType));
    case FieldValueSizeByte: return done(WriteByte(file, r->ValueSize));
    case FieldValueSizeU32: return done(WriteU32(file, r->ValueSize));
    case FieldRoot: return done(WriteByte(file, r->Root));
    case FieldDataOffset: return done(WriteU32(file, r->DataOffset));
    case FieldDataLength: return done(WriteU32(file, r->DataLength));
    case FieldNewSize: return done(WriteU32(file, r->NewSize));
    case FieldOldSize: return done(WriteU32(file, r->OldSize));
    case FieldChecksum: return done(WriteU32(file, r->Checksum));
    case FieldFileTime: return done(WriteU32(file, r->FileTime[0]) && WriteU32(file, r->FileTime[1]));
    case FieldAttributes: return done(WriteU32(file, r->Attributes));
    case FieldDataBlock:
        // ValueSize bytes of Data, which must hold that many; a block the loader cannot
        // copy out of its read buffer has no place in a file.
        if ((!r->Data && r->ValueSize != 0) || r->ValueSize >= RecordStringCapacity) return RecordBodyUncodable;
        return WriteCounted(file, r->Data ? r->Data : "", r->ValueSize, v, pad);
    case FieldIfOperands: {
        BYTE operands[2];
        int count = IfOperandLayout(r->Param, operands);
        for (int i = 0; i < count; ++i) {
            int result = WriteField(file, r, operands[i], v, pad);
            if (result != RecordBodyWritten) return result;
        }
        return RecordBodyWritten;
    }
    default: {
        char** text = RecordTextField(const_cast<ActionRecord*>(r), field);
        return text ? WriteText(file, *text, v, pad) : RecordBodyUncodable;
    }
    }
}

}  // namespace

int WriteRecordBody(BufferedFile* file, const ActionRecord* r, DWORD v, bool padLengths) {
    BYTE fields[MaxRecordFields];
    int count = RecordFieldLayout(r->Type, v, fields);
    if (count < 0) return RecordBodyUncodable;
    for (int i = 0; i < count; ++i) {
        int result = WriteField(file, r, fields[i], v, padLengths);
        if (result != RecordBodyWritten) return result;
    }
    return RecordBodyWritten;
}

int WriteRecordFields(BufferedFile* file, const ActionRecord* r, DWORD v) {
    if (!RecordCodeInFile(r->Type)) return 0;
    BYTE fields[MaxRecordFields];
    if (RecordFieldLayout(r->Type, v, fields) < 0) return 0;
    if (!WriteByte(file, r->Type)) return 0;
    if (v >= PhaseByteFormat && !WriteByte(file, static_cast<BYTE>(r->Phase))) return 0;
    if (v >= ScopeByteFormat && !WriteByte(file, static_cast<BYTE>(r->Scope))) return 0;
    if (v >= ResolvedByteFormat && !WriteByte(file, static_cast<BYTE>(r->Resolved))) return 0;
    return WriteRecordBody(file, r, v, false) == RecordBodyWritten ? 1 : 0;
}
