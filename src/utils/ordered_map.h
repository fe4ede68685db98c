#pragma once

#include <QHash>

#include <optional>
#include <utility>
#include <vector>

namespace zolvi {

// A map that keeps its keys in insertion order (settings files, provider maps: their order is
// written out and observable). Setting an existing key keeps its place; removing closes the gap.
template<typename K, typename V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    qsizetype size() const { return qsizetype(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    bool contains(const K &key) const { return m_index.contains(key); }

    const V *find(const K &key) const
    {
        auto it = m_index.constFind(key);
        return it == m_index.cend() ? nullptr : &m_items[*it].second;
    }
    std::optional<V> value(const K &key) const
    {
        if (const V *v = find(key))
            return *v;
        return std::nullopt;
    }

    // Replaces in place, or appends a new key at the end.
    void insert(const K &key, V value)
    {
        auto it = m_index.constFind(key);
        if (it != m_index.cend()) {
            m_items[*it].second = std::move(value);
            return;
        }
        m_index.insert(key, m_items.size());
        m_items.emplace_back(key, std::move(value));
    }

    bool remove(const K &key)
    {
        auto it = m_index.constFind(key);
        if (it == m_index.cend())
            return false;
        const std::size_t pos = *it;
        m_items.erase(m_items.begin() + pos);
        m_index.remove(key);
        for (auto &idx : m_index)
            if (idx > pos)
                --idx;
        return true;
    }

    void clear()
    {
        m_items.clear();
        m_index.clear();
    }

    std::vector<K> keys() const
    {
        std::vector<K> out;
        out.reserve(m_items.size());
        for (const auto &[k, v] : m_items)
            out.push_back(k);
        return out;
    }

    bool operator==(const OrderedMap &other) const { return m_items == other.m_items; }

private:
    std::vector<value_type> m_items;
    QHash<K, std::size_t> m_index;
};

} // namespace zolvi
