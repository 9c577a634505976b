#pragma once

namespace dravo {

// Puts the real sheets behind the collection views' CollectionSheets seam.
void installCollectionSheets();

} // namespace dravo
