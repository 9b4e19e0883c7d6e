# SPDX-License-Identifier: MIT
"""The project's one version (CMakeLists.txt); a test holds this to it."""

__version__ = "0.3.0"
