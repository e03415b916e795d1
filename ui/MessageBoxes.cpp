// placeholder; replaced by the message box implementation
