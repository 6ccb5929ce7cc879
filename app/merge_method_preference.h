#ifndef KORVOHDR_STUDIO_MERGE_METHOD_PREFERENCE_H
#define KORVOHDR_STUDIO_MERGE_METHOD_PREFERENCE_H

// Whether new documents are merged by exposure fusion (the default) or by the
// weighted mean; open documents keep their own choice.
bool fusesNewDocuments();
void setFusesNewDocuments(bool on);

#endif // KORVOHDR_STUDIO_MERGE_METHOD_PREFERENCE_H
