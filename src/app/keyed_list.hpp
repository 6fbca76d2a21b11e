// A column of views kept in step with a list of items keyed by their id: an
// item that stays as it was keeps its view (and so its arming) while others
// come and go; one that changed gets a new view, armed anew; an id listed
// twice is shown once. Main thread.
#pragma once

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/style.hpp"

namespace zivav {

template <class View, class Item>
class KeyedList : public QWidget {
  public:
    // Makes the view of an item, a child of the list.
    using Make = std::function<View*(const Item&, QWidget* list)>;

    KeyedList(Make make, int spacing, QWidget* parent) : QWidget(parent), make_(std::move(make)) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(spacing);
    }

    void setItems(const std::vector<Item>& items) {
        std::map<std::string, View*> kept;
        std::vector<QWidget*> ordered;
        for (const Item& item : items) {
            if (kept.contains(item.id)) continue;
            View* view = nullptr;
            if (auto found = views_.find(item.id); found != views_.end() && found->second->request() == item) {
                view = found->second;
                views_.erase(found);
            } else {
                view = make_(item, this);
            }
            kept.emplace(item.id, view);
            ordered.push_back(view);
        }
        placeInOrder(*layout_, ordered);
        // Later, not now: a view's own button may be what set this off.
        for (const auto& [id, view] : views_) {
            layout_->removeWidget(view);
            view->hide();
            view->deleteLater();
        }
        views_ = std::move(kept);
        setVisible(!views_.empty());
        updateGeometry();  // the parent's layout keeps this list's last size until told
    }

    // In the order of the list.
    std::vector<View*> views() const {
        std::vector<View*> ordered;
        for (int i = 0; i < layout_->count(); ++i) {
            if (auto* view = qobject_cast<View*>(layout_->itemAt(i)->widget())) ordered.push_back(view);
        }
        return ordered;
    }

  private:
    Make make_;
    QVBoxLayout* layout_;
    std::map<std::string, View*> views_;
};

}  // namespace zivav
