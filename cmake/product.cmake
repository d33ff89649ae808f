# What every release artefact says about the product: included by
# cmake/release.cmake (Windows) and cmake/release_linux.cmake (Linux), so the
# version resources, the bills of materials and both packages name it alike.
set(OSTREL_PRODUCT_NAME "Ostrel native host")
set(OSTREL_COMPANY "Ostrel")
set(OSTREL_COPYRIGHT "Copyright (C) 2026 Ostrel")
set(OSTREL_PACKAGE_NAME ostrel-native-host)
set(OSTREL_LICENSE Apache-2.0)  # SPDX; the text is LICENSE
