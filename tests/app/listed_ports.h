#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/port_catalogue.h"

// A port list given by the test; `failAfter` names how many ports are handed
// out before the listing fails (-1: it never fails).
class ListedPorts : public PortCatalogue {
public:
    explicit ListedPorts(std::vector<std::string> names = {}, int failAfter = -1)
        : m_names(std::move(names)), m_failAfter(failAfter)
    {
    }

    void listPorts(const std::function<void(const std::string&)>& add) override
    {
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (static_cast<int>(i) == m_failAfter)
                throw std::runtime_error("Invalid data type for '" + m_names[i] + "'");
            add(m_names[i]);
        }
    }

private:
    std::vector<std::string> m_names;
    int m_failAfter;
};
