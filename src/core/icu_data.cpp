// ICU's common data, empty. The program links ICU's static library, whose
// loader wants a data library; the properties and the case mapping the core
// uses have their tables compiled into the code and never read data, so the
// 30 MB data library is left out. Anything that would read data finds none
// and fails as ICU reports missing data, which the core's tests would show.
//
// The layout is ICU's common-data header with a table of contents of no
// entries: the header's size and magic bytes, the data's description
// (platform, format "ToCP" version 1), padding to 32 bytes, then the count.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdint>

struct TonviraEmptyIcuData {
    std::uint16_t header_size;
    std::uint8_t magic1;
    std::uint8_t magic2;
    UDataInfo info;
    std::uint8_t padding[8];
    std::uint32_t count;
    std::uint32_t reserved;
};

static_assert(sizeof(TonviraEmptyIcuData) == 40);

extern "C" const TonviraEmptyIcuData U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo),
     0,
     U_IS_BIG_ENDIAN,
     U_CHARSET_FAMILY,
     U_SIZEOF_UCHAR,
     0,
     {'T', 'o', 'C', 'P'},
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {},
    0,
    0,
};
