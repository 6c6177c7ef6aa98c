// Writes a record exactly as the loader reads it at a given format version: the type
// byte, the common bytes the version carries, then the fields of the type's layout.
#include "description/container.h"
#include "description/records.h"

using namespace winapi;

namespace {

int WriteU32(BufferedFile* file, DWORD value) {
    BYTE b[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                 static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
    return WriteDescriptionBlock(file, b, 4);
}

int WriteByte(BufferedFile* file, DWORD value) {
    return WriteDescriptionByte(file, static_cast<BYTE>(value));
}

int WriteField(BufferedFile* file, const ActionRecord* r, BYTE field, DWORD v) {
    switch (field) {
    case FieldOptions: return WriteByte(file, r->Options);
    case FieldParamByte: return WriteByte(file, r->Param);
    case FieldParamU32: return WriteU32(file, r->Param);
    case FieldValueTypeByte: return WriteByte(file, r->ValueType);
    case FieldValueTypeU32: return WriteU32(file, r->ValueType);
    case FieldValueSizeByte: return WriteByte(file, r->ValueSize);
    case FieldValueSizeU32: return WriteU32(file, r->ValueSize);
    case FieldRoot: return WriteByte(file, r->Root);
    case FieldDataOffset: return WriteU32(file, r->DataOffset);
    case FieldDataLength: return WriteU32(file, r->DataLength);
    case FieldNewSize: return WriteU32(file, r->NewSize);
    case FieldOldSize: return WriteU32(file, r->OldSize);
    case FieldChecksum: return WriteU32(file, r->Checksum);
    case FieldFileTime: return WriteU32(file, r->FileTime[0]) && WriteU32(file, r->FileTime[1]);
    case FieldAttributes: return WriteU32(file, r->Attributes);
    case FieldDataBlock:
        // ValueSize bytes of Data, which must hold that many.
        if (!r->Data && r->ValueSize != 0) return 0;
        return WriteDescriptionBytesForVersion(file, r->Data ? r->Data : "", r->ValueSize, v);
    case FieldIfOperands: {
        BYTE operands[2];
        int count = IfOperandLayout(r->Param, operands);
        for (int i = 0; i < count; ++i)
            if (!WriteField(file, r, operands[i], v)) return 0;
        return 1;
    }
    default: {
        char** text = RecordTextField(const_cast<ActionRecord*>(r), field);
        return text ? WriteDescriptionStringForVersion(file, *text, v) : 0;
    }
    }
}

}  // namespace

int WriteRecordFields(BufferedFile* file, const ActionRecord* r, DWORD v) {
    BYTE fields[MaxRecordFields];
    int count = RecordFieldLayout(r->Type, v, fields);
    if (count < 0 || !RecordCodeInFile(r->Type)) return 0;
    if (!WriteByte(file, r->Type)) return 0;
    if (v >= PhaseByteFormat && !WriteByte(file, static_cast<BYTE>(r->Phase))) return 0;
    if (v >= ScopeByteFormat && !WriteByte(file, static_cast<BYTE>(r->Scope))) return 0;
    if (v >= ResolvedByteFormat && !WriteByte(file, static_cast<BYTE>(r->Resolved))) return 0;
    for (int i = 0; i < count; ++i)
        if (!WriteField(file, r, fields[i], v)) return 0;
    return 1;
}
