/*
 * Holds the loader table and looks rows up in it. FindLoader picks a loader by file type,
 * processor type and sensor mode, treats -1 entries as wildcards and returns the first row that
 * matches. LoaderRow and MakeLoader go by loader kind and build the unit through the row's
 * factory.
 */
#include "programmers/LoaderTable.h"

#include "programmers/BSL_54XX_Unit.h"
#include "programmers/BSL_Unit.h"
#include "programmers/EFM_ProgV24_Unit.h"
#include "programmers/EMF_LoadUnit.h"
#include "programmers/WinCE_Unit.h"

#include <stdexcept>

namespace
{

// One factory per loader class, so every row can hold a plain function pointer with the same
// signature.
template <class T> std::unique_ptr<TProgrammerTyp> Make(const TLoaderContext& context)
{
    return std::make_unique<T>(context);
}

// More specific rows first: the first row that fits wins.
const TLoaderRow kLoaders[] = {
    {1, 0x5438, kAnySensorMode, TLoaderKind::Bsl5xx, "MSP430 5xx BSL", &Make<T_BSL_54XX_430>},
    {1, kAnyProzTyp, kAnySensorMode, TLoaderKind::Bsl430, "MSP430 BSL", &Make<T_BSL430>},
    {4, kAnyProzTyp, 2, TLoaderKind::EfmV24, "hex lines over the command protocol", &Make<TEFMV24_Prog>},
    {4, kAnyProzTyp, kAnySensorMode, TLoaderKind::EmfLoader, "EMF loader", &Make<T_EMFLoader>},
    {2, kAnyProzTyp, kAnySensorMode, TLoaderKind::WinCE, "WinCE file copy", &Make<TWinCEProg>},
};

} // namespace

const TLoaderRow* FindLoader(int fileType, int32_t prozTyp, int sensorMode)
{
    // Rows are scanned in table order. File type 1 with processor 0x5438 hits the 5xx row before
    // the general MSP430 row, and file type 4 in sensor mode 2 takes the hex-line loader before
    // the EMF row.
    for (const TLoaderRow& row : kLoaders)
        if (row.FileType == fileType && (row.ProzTyp == kAnyProzTyp || row.ProzTyp == prozTyp) &&
            (row.SensorMode == kAnySensorMode || row.SensorMode == sensorMode))
            return &row;
    return nullptr;
}

const TLoaderRow& LoaderRow(TLoaderKind kind)
{
    for (const TLoaderRow& row : kLoaders)
        if (row.Kind == kind)
            return row;
    // A kind with no row throws std::logic_error rather than returning null as FindLoader does.
    throw std::logic_error("loader missing from the table");
}

std::unique_ptr<TProgrammerTyp> MakeLoader(TLoaderKind kind, const TLoaderContext& context)
{
    return LoaderRow(kind).Make(context);
}
