// The depot-to-local synchroniser in the scripting package. A run releases
// the GIL; the observers are called with it.
#include <pybind11/stl.h>

#include "depot/depot_sync.h"
#include "python/module.h"
#include "python/observer_cast.h"
#include "python/py_ref.h"
#include "python/value_cast.h"

namespace zorv::python {

void init_area_transfer_sync(py::module_& m) {
  using depot::DepotToLocalDirectorySychronizer;
  py::class_<DepotToLocalDirectorySychronizer>(m, "DepotToLocalDirectorySychronizer")
      .def(py::init([](std::shared_ptr<depot::Repository> sourceDepot,
                       py::handle destinationDirectory, py::handle productIds,
                       py::handle maxBandwidth, py::handle dynamicBandwidth) {
             Value directory = to_value(destinationDirectory);
             Value ids = productIds.is_none() ? Value() : to_value(productIds);
             int64_t max = maxBandwidth.is_none() ? 0 : coerce_int(maxBandwidth);
             bool dynamic = coerce_bool(dynamicBandwidth);
             py::gil_scoped_release g;
             return new DepotToLocalDirectorySychronizer(std::move(sourceDepot), directory, ids,
                                                         max, dynamic);
           }),
           py::arg("sourceDepot"), py::arg("destinationDirectory"),
           py::arg("productIds") = py::list(), py::arg("maxBandwidth") = 0,
           py::arg("dynamicBandwidth") = false)
      .def(
          "synchronize",
          [](DepotToLocalDirectorySychronizer& s, py::handle productProgressObserver,
             py::handle overallProgressObserver) {
            ObserverPtr product = productProgressObserver.is_none()
                                      ? nullptr
                                      : observer_from_python(productProgressObserver);
            ObserverPtr overall = overallProgressObserver.is_none()
                                      ? nullptr
                                      : observer_from_python(overallProgressObserver);
            py::gil_scoped_release g;
            s.synchronize(product, overall);
          },
          py::arg("productProgressObserver") = py::none(),
          py::arg("overallProgressObserver") = py::none())
      .def_property_readonly("_destinationDirectory",
                             &DepotToLocalDirectorySychronizer::destinationDirectory)
      .def_property_readonly("_productIds", &DepotToLocalDirectorySychronizer::productIds)
      .def_property_readonly("_productId", &DepotToLocalDirectorySychronizer::productId)
      .def_property_readonly("_linkFiles", &DepotToLocalDirectorySychronizer::linkFiles)
      .def_property_readonly("_fileInfo", [](const DepotToLocalDirectorySychronizer& s) {
        return from_value(s.fileInfo());
      });
}

}  // namespace zorv::python
