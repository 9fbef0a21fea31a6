import importlib.util
import sys

# Fail loudly, not with a skip: a python3 without aiohttp (not Debian's) would test nothing.
if importlib.util.find_spec("aiohttp") is None:
    raise ImportError(f"aiohttp is missing for {sys.executable}; use Debian's python3 with python3-aiohttp")
