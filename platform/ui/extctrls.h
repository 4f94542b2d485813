// The image box: shows a picture by having its graphic draw itself on a
// canvas over a 32-bit surface that Qt then puts on the screen.
#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QWidget>

#include "platform/ui/controls.h"

// Where a picture of w x h pixels is drawn in a box of W x H pixels.
// Stretch: fills the box. Proportional: a picture larger than the box in
// either direction is reduced, aspect ratio kept, to touch the box's edges
// (never enlarged). Center: the rectangle is centred, halves truncated
// toward zero; otherwise it starts at the top-left corner.
TRect ImageDestRect(int w, int h, int W, int H, bool center, bool proportional, bool stretch);

class TImage : public QWidget, public TControl {
public:
    explicit TImage(QWidget* parent);
    ~TImage() override;
    const char* ClassName() const override { return "TImage"; }

    // The picture shown; the box owns it and repaints when it changes.
    TPicture* Picture() const { return picture_.get(); }
    bool Center() const { return center_; }
    void SetCenter(bool value);
    bool Proportional() const { return proportional_; }
    void SetProportional(bool value);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool value);
    // Where the picture is drawn in the box's client area.
    TRect DestRect() const;

    // The box's client area as painting leaves it: the background and the
    // picture drawn into DestRect by its graphic.
    QImage RenderSurface() const;

    // Runs after the picture changed (a new graphic, or none).
    TNotifyEvent OnPictureChange;
    // Runs when the user presses the left button on the box and moves the
    // pointer farther than the desktop's drag distance: the moment to start
    // dragging the picture out.
    TNotifyEvent OnDragOut;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<TPicture> picture_;
    bool center_ = false;
    bool proportional_ = false;
    bool stretch_ = false;
    // Where the left button went down; none while it is up.
    std::optional<QPoint> pressedAt_;
};
