#pragma once

#include <QComboBox>

// A combo box that tells when its drop-down list has closed.
class CQComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CQComboBox(QWidget *parent = nullptr);

    void hidePopup() override;

signals:
    void hiddenPopup();
};
