#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace dravo {

// The folder of the user's encoder scripts: $XDG_DATA_HOME/Dravo/Scripts
// (~/.local/share/Dravo/Scripts without it). Nothing creates it: the user
// puts scripts there. The encoder pane and the encoder menus share it.
QString encoderScriptsFolder();

// The encoder scripts of a folder (not of its subfolders), in the order the
// listing gives them: regular files (not links) whose name begins with
// "encoder_" (case-sensitive), that are executable and not hidden. A folder
// that cannot be listed gives none.
QList<QUrl> listEncoderScripts(const QString& folder);

// A script's name in lists is Encoder::custom(url).displayName().

} // namespace dravo
