// A wrapping, centred label that narrows itself until its lines have
// balanced lengths (no long first line over a short last one).
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VESK_TYPE_BALANCED_LABEL (balanced_label_get_type())
G_DECLARE_FINAL_TYPE(BalancedLabel, balanced_label, VESK, BALANCED_LABEL, GtkWidget)

G_END_DECLS

// The class, registered on first use; templates holding BalancedLabel
// elements call it before they are built.
GType balanced_label_type();

// A new label showing `text` (plain text, no markup; null shows nothing).
GtkWidget* balanced_label_new(const char* text);

// The property "label": the inner label's text; writing null writes "".
const char* balanced_label_get_label(BalancedLabel* label);
void balanced_label_set_label(BalancedLabel* label, const char* text);

// The inner GtkLabel (borrowed), for callers that style or read it.
GtkLabel* balanced_label_get_inner(BalancedLabel* label);
