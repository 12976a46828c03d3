"""The SharePoint stand-in, one module per protocol family (see sharepoint_service.py)."""
