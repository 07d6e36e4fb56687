// The executable's version record, kept in a section of its own so that it
// can be read from the file without running it:
//   readelf -p .vantrel.version vantrel
// The fields are those of a Windows version record's string table.
#define VANTREL_RECORD(key, value) key "=" value "\0"

extern "C" {
__attribute__((used, section(".vantrel.version"))) const char vantrelVersionRecord[] =
    VANTREL_RECORD("FileVersion", VANTREL_FILE_VERSION)
    VANTREL_RECORD("ProductVersion", "1.0.0.0")
    VANTREL_RECORD("ProductName", "Vantrel")
    VANTREL_RECORD("FileDescription", "Video to Windows Media converter")
    VANTREL_RECORD("CompanyName", "")
    VANTREL_RECORD("InternalName", "")
    VANTREL_RECORD("LegalCopyright", "")
    VANTREL_RECORD("LegalTrademarks", "")
    VANTREL_RECORD("OriginalFilename", "")
    VANTREL_RECORD("Comments", "");
}
