"""A short tour of the corehost engine."""
import corehost

engine = corehost.HostCore()
print("created", engine)
print("errors reach Python as", corehost.BrumoError.__module__ + "." + corehost.BrumoError.__name__)
