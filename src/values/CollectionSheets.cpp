/*
 * Holds the process's one set of sheet openers, made on first use.
 */
#include "values/CollectionSheets.h"

namespace dravo {

CollectionSheets& CollectionSheets::shared()
{
    static CollectionSheets sheets;
    return sheets;
}

} // namespace dravo
