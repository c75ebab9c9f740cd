#pragma once
// Layer internal: Portuguese for the few texts of Qt's own dialogs that Qt's
// installed translations leave in English (the file dialog's "Folder" in its
// type column, among them).
#include <QTranslator>

class TMissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};
