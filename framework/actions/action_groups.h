#ifndef KORVOHDR_ACTION_GROUPS_H
#define KORVOHDR_ACTION_GROUPS_H

#include <QtCore/QStringList>

// The names of action group `group`, as they stand in the action file;
// empty for a selector outside 0 to 8.
QStringList actionGroupNames(int group);

#endif // KORVOHDR_ACTION_GROUPS_H
