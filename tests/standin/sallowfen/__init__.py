"""Loopback stand-in of the sallowfen sandbox service and its command-line tool."""
